# cmake -DBLOB=... -DCONFIG=... -DOUTPUT=... -DFUNCTION=... -P rsp_config.cmake
# The translator's configuration for a raw microcode text blob that runs at
# 0x04001080.
file(SIZE ${BLOB} size)
math(EXPR size_hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE ${CONFIG}
"text_offset = 0
text_size = ${size_hex}
text_address = 0x04001080
rom_file_path = \"${BLOB}\"
output_file_path = \"${OUTPUT}\"
output_function_name = \"${FUNCTION}\"
")
