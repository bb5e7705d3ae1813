# cmake -DBLOB=... -DCONFIG=... -DOUTPUT=... -DFUNCTION=... -P write_config.cmake
# Writes a configuration for a raw microcode blob (text at offset 0, its whole
# size, running at 0x04001080).
file(SIZE ${BLOB} size)
math(EXPR size_hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE ${CONFIG}.new
"text_offset = 0
text_size = ${size_hex}
text_address = 0x04001080
rom_file_path = \"${BLOB}\"
output_file_path = \"${OUTPUT}\"
output_function_name = \"${FUNCTION}\"
")
file(RENAME ${CONFIG}.new ${CONFIG})
