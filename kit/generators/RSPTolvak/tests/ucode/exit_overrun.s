# Runs off the end of its text.
    .set noreorder
    .text
    ori     $8, $0, 1
    sw      $8, 0x100($0)
