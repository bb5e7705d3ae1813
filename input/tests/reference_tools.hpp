// The input tests' reference tools: Python's form of a JSON document, beside
// jorvo_test's command output, temporary folders and whole-file reads and
// writes.
#pragma once

#include "jorvo_test/reference_tool.hpp"

#include <filesystem>
#include <string>

namespace tolvakinput::testing {

using jorvo_test::command_output;
using jorvo_test::read_text;
using jorvo_test::TempFolder;
using jorvo_test::write_text;

// The document re-encoded by Python's json module with four-space indent,
// sorted keys and raw UTF-8: the independent form saved files must match.
inline std::string python_canonical_json(const std::filesystem::path& path) {
    return command_output(
        JORVO_TEST_PYTHON
        " -c 'import json,sys; "
        "d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
        "sys.stdout.buffer.write(json.dumps(d,indent=4,sort_keys=True,ensure_ascii=False).encode(\"utf-8\"))' '" +
        path.string() + "'");
}

} // namespace tolvakinput::testing
