// A deterministic text dump of a context's documents, one line per element
// in document order (DOM children only), indented two spaces per level:
//
//   <label> <tag> [type=<T>] [id=...] [src=...] [autofocus] display=<kw>
//       enabled=<0|1> focus=<0|1> [styles=a.b] [class=a.b] [hidden]
//
// Text nodes show their text as `#text text="..."`. Type and styles come
// from the toolkit built over the engine, when it annotates the element.
// Tests assert on lines of it; the debug key writes it for a person to read.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace uiengine {

class Context;
class Element;
class ElementDocument;

// What a toolkit knows of one of its elements: its own type name and the
// names of its styles that are on (written in the order given).
struct DumpAnnotation {
    std::string type;
    std::vector<std::string> styles;
};

// `label` names each document (the documents' index in the context when it
// is empty); `annotate`, when given, is asked for each element that is not
// text; computed values are read as they are, so update first.
std::string DumpContext(const Context& context, const std::function<std::string(const ElementDocument&)>& label = {},
                        const std::function<DumpAnnotation(const Element&)>& annotate = {});

} // namespace uiengine
