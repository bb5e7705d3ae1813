# Reaches an instruction the signal processor lacks (a multiply).
    .set noreorder
    .text
    ori     $8, $0, 1
    sw      $8, 0x100($0)
    mult    $8, $8
    break
