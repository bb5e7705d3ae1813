// Helpers shared by the engine's tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/log.hpp"

namespace uiengine::test {

// Collects the engine's log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = SetLogHandler([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { SetLogHandler(previous_); }
    std::vector<std::string> lines;

private:
    LogHandler previous_;
};

// Every element of the tree under `root` (itself included) in document
// order, text elements left out.
inline std::vector<Element*> ElementsInOrder(Element* root) {
    std::vector<Element*> out;
    std::vector<Element*> pending{root};
    while (!pending.empty()) {
        Element* e = pending.back();
        pending.pop_back();
        if (e->GetTagName() != "#text") {
            out.push_back(e);
        }
        for (int i = e->GetNumChildren(true) - 1; i >= 0; i--) {
            pending.push_back(e->GetChild(i));
        }
    }
    return out;
}

inline Element* FindById(Element* root, const std::string& id) {
    for (Element* e : ElementsInOrder(root)) {
        if (e->GetId() == id) {
            return e;
        }
    }
    return nullptr;
}

inline std::shared_ptr<StyleSheetContainer> Sheet(const std::string& text, const std::string& source = "test.rcss") {
    return Factory::InstanceStyleSheetStream(StreamMemory(text, source));
}

} // namespace uiengine::test
