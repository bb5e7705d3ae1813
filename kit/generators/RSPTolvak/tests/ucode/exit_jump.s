# Jumps through a register to an address outside its text.
    .set noreorder
    .text
    ori     $8, $0, 0x800
    jr      $8
    sw      $8, 0x100($0)           # the delay slot still runs
    break
