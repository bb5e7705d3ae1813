// A deterministic text dump of a context's documents, one line per element
// in document order (DOM children only), indented two spaces per level:
//
//   <label> <tag> [text="..."] [id=...] [src=...] [autofocus] display=<kw>
//       enabled=<0|1> focus=<0|1> [class=a.b] [hidden]
//
// Text nodes show their text as tag "#text". Tests assert on lines of it;
// the debug key writes it for a person to read.
#pragma once

#include <functional>
#include <string>

namespace uiengine {

class Context;
class ElementDocument;

// `label` names each document (the documents' index in the context when it
// is empty); computed values are read as they are, so update first.
std::string DumpContext(const Context& context, const std::function<std::string(const ElementDocument&)>& label = {});

} // namespace uiengine
