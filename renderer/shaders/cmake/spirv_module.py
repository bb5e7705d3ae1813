#!/usr/bin/env python3
"""Build-step tools for the renderer's embedded SPIR-V modules.

  spirv_module.py format-free IN OUT SET:BINDING...
      Gives the storage images and storage texel buffers bound at the listed
      set:binding pairs the image format Unknown (the shader compiler always
      writes a format), and declares the capability that writing such an
      image needs. The views bound there may then have any format of the
      shader's component type.

  spirv_module.py dual-source IN OUT
      Moves the fragment output at Location 1 to Location 0, Index 1: the
      second source of a dual-source blend (the shader compiler cannot
      declare an output index).

  spirv_module.py entry IN OUT NAME
      Renames the module's one entry point (GLSL's "main") to NAME.

  spirv_module.py embed NAME IN OUT_CPP
      Writes a C++ source that defines XELU::shader_modules::NAME as the
      module's words, 4-byte aligned.
"""
import struct
import sys

OP_ENTRY_POINT = 15
OP_CAPABILITY = 17
OP_TYPE_IMAGE = 25
OP_TYPE_POINTER = 32
OP_VARIABLE = 59
OP_DECORATE = 71
DECORATION_LOCATION = 30
DECORATION_INDEX = 32
DECORATION_BINDING = 33
STORAGE_CLASS_OUTPUT = 3
DECORATION_DESCRIPTOR_SET = 34
CAPABILITY_STORAGE_IMAGE_WRITE_WITHOUT_FORMAT = 56


def fail(message):
    sys.stderr.write("spirv_module: " + message + "\n")
    sys.exit(1)


def read_words(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) % 4 != 0 or len(data) < 20:
        fail(path + ": not a SPIR-V module")
    words = list(struct.unpack("<%dI" % (len(data) // 4), data))
    if words[0] != 0x07230203:
        fail(path + ": not a little-endian SPIR-V module")
    return words


def instructions(words):
    """Yields (word index, opcode, word count) after the header."""
    i = 5
    while i < len(words):
        count = words[i] >> 16
        if count == 0:
            fail("instruction of word count 0 at word %d" % i)
        yield i, words[i] & 0xFFFF, count
        i += count


def format_free(words, pairs):
    sets, bindings = {}, {}
    variables, pointers, images = {}, {}, {}
    first_capability_end = None
    has_capability = False
    for i, op, count in instructions(words):
        if op == OP_CAPABILITY:
            first_capability_end = i + count
            if words[i + 1] == CAPABILITY_STORAGE_IMAGE_WRITE_WITHOUT_FORMAT:
                has_capability = True
        elif op == OP_DECORATE and words[i + 2] == DECORATION_DESCRIPTOR_SET:
            sets[words[i + 1]] = words[i + 3]
        elif op == OP_DECORATE and words[i + 2] == DECORATION_BINDING:
            bindings[words[i + 1]] = words[i + 3]
        elif op == OP_VARIABLE:
            variables[words[i + 2]] = words[i + 1]
        elif op == OP_TYPE_POINTER:
            pointers[words[i + 1]] = words[i + 3]
        elif op == OP_TYPE_IMAGE:
            images[words[i + 1]] = i

    # Which image type each bound variable uses.
    image_users = {}
    targets = {}
    for variable, pointer in variables.items():
        image = pointers.get(pointer)
        if image not in images:
            continue
        key = (sets.get(variable), bindings.get(variable))
        image_users.setdefault(image, []).append(key)
        if key in pairs:
            targets[key] = image

    for key in pairs:
        if key not in targets:
            fail("no storage image or texel buffer at %d:%d" % key)
        image = targets[key]
        at = images[image]
        if words[at + 7] != 2:
            fail("the image at %d:%d is not a storage image" % key)
        others = [user for user in image_users[image] if user not in pairs]
        if others:
            fail("the image type at %d:%d is shared with %s; declare them with distinct types" % (key + (others,)))
        words[at + 8] = 0

    if not has_capability:
        if first_capability_end is None:
            fail("module declares no capability")
        words[first_capability_end:first_capability_end] = [(2 << 16) | OP_CAPABILITY,
                                                            CAPABILITY_STORAGE_IMAGE_WRITE_WITHOUT_FORMAT]
    return words


def literal_words(text):
    data = text.encode() + b"\0"
    data += b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


def rename_entry(words, name):
    points = [(i, count) for i, op, count in instructions(words) if op == OP_ENTRY_POINT]
    if len(points) != 1:
        fail("module has %d entry points, expected one" % len(points))
    i, count = points[0]
    # Execution model, function id, the name literal, then the interface ids.
    end = i + 3
    while all((words[end] >> (8 * b)) & 0xFF for b in range(4)):
        end += 1
    end += 1
    renamed = words[i + 1:i + 3] + literal_words(name) + words[end:i + count]
    words[i:i + count] = [((len(renamed) + 1) << 16) | OP_ENTRY_POINT] + renamed
    return words


def dual_source(words):
    outputs = set()
    for i, op, count in instructions(words):
        if op == OP_VARIABLE and words[i + 3] == STORAGE_CLASS_OUTPUT:
            outputs.add(words[i + 2])
    at = None
    for i, op, count in instructions(words):
        if (op == OP_DECORATE and count == 4 and words[i + 2] == DECORATION_LOCATION and words[i + 3] == 1 and
                words[i + 1] in outputs):
            if at is not None:
                fail("more than one output at location 1")
            at = i
    if at is None:
        fail("no output at location 1")
    variable = words[at + 1]
    words[at + 3] = 0
    words[at + 4:at + 4] = [(4 << 16) | OP_DECORATE, variable, DECORATION_INDEX, 1]
    return words


def embed(name, words, out):
    lines = [
        "// Generated from the shader module %s: do not edit." % name,
        '#include "xelu/shaders/shader_modules.hpp"',
        "",
        "namespace XELU::shader_modules {",
        "namespace {",
        "alignas(4) constexpr std::uint32_t words[] = {",
    ]
    for start in range(0, len(words), 8):
        lines.append("    " + " ".join("0x%08xu," % w for w in words[start:start + 8]))
    lines += [
        "};",
        "} // namespace",
        "",
        'const ShaderModule %s = {"%s", words, %du};' % (name, name, len(words)),
        "",
        "} // namespace XELU::shader_modules",
        "",
    ]
    with open(out, "w") as f:
        f.write("\n".join(lines))


def main(argv):
    if len(argv) >= 4 and argv[1] == "format-free":
        pairs = set()
        for text in argv[4:]:
            s, b = text.split(":")
            pairs.add((int(s), int(b)))
        words = format_free(read_words(argv[2]), pairs)
        with open(argv[3], "wb") as f:
            f.write(struct.pack("<%dI" % len(words), *words))
    elif len(argv) == 4 and argv[1] == "dual-source":
        words = dual_source(read_words(argv[2]))
        with open(argv[3], "wb") as f:
            f.write(struct.pack("<%dI" % len(words), *words))
    elif len(argv) == 5 and argv[1] == "entry":
        words = rename_entry(read_words(argv[2]), argv[4])
        with open(argv[3], "wb") as f:
            f.write(struct.pack("<%dI" % len(words), *words))
    elif len(argv) == 5 and argv[1] == "embed":
        embed(argv[2], read_words(argv[3]), argv[4])
    else:
        fail("usage: format-free IN OUT SET:BINDING... | dual-source IN OUT | entry IN OUT NAME | embed NAME IN OUT_CPP")


if __name__ == "__main__":
    main(sys.argv)
