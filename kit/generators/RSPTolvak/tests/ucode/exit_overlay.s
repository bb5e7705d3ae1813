# Loads code into its instruction memory.
    .set noreorder
    .text
    ori     $8, $0, 0x1000          # instruction memory, offset 0
    mtc0    $8, $0
    mtc0    $0, $1
    ori     $9, $0, 7
    mtc0    $9, $2
    break
