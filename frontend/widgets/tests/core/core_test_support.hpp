// Helpers of the UI core's tests: elements made by the creation protocol,
// a probe element that records what reaches it, the text of an engine
// element, and a child process that reports how it ended.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui::test {

// Reserves an id, constructs the object with it and hands it over, as every
// element and style constructor site does.
template <class T, class... Args>
T* make_resource(ContextId context, bool is_element, Args&&... args) {
    const ResourceId id = context.create_resource_impl(is_element);
    auto object = std::make_unique<T>(id, std::forward<Args>(args)...);
    T* raw = object.get();
    context.add_resource_impl(id, std::move(object));
    return raw;
}

// A "div" element that counts the update events it receives, runs an
// optional action on each, and writes its name into a shared log when it
// is destroyed.
class Probe : public Element {
public:
    Probe(ResourceId id, Element* parent, std::string name = {}, std::vector<std::string>* log = nullptr)
            : Element(id, parent, 0, "div", true), name_(std::move(name)), log_(log) {}
    ~Probe() override {
        if (log_ != nullptr) {
            log_->push_back(name_);
        }
    }
    void process_event(const Event& event) override {
        if (event.type == EventType::Update) {
            updates++;
            if (on_update) {
                on_update();
            }
        }
    }
    std::string_view get_type_name() const override { return "Probe"; }
    uiengine::Element* engine() const { return base; }

    int updates = 0;
    std::function<void()> on_update;

private:
    std::string name_;
    std::vector<std::string>* log_;
};

// The same for a container that records children (it takes no text).
class Box : public Probe {
public:
    Box(ResourceId id, Element* parent, std::string name = {}, std::vector<std::string>* log = nullptr)
            : Probe(id, parent, std::move(name), log) {
        can_set_text = false;
    }
};

// A plain style that writes its name into a shared log when destroyed.
class LoggedStyle : public Style {
public:
    LoggedStyle(ResourceId id, std::string name, std::vector<std::string>* log)
            : Style(id), name_(std::move(name)), log_(log) {}
    ~LoggedStyle() override { log_->push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

// The text of an engine element's text children, joined.
std::string engine_text(const uiengine::Element* element);

struct ChildResult {
    bool exited = false;
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child whose message box (the fatal-error path's
// user-facing report) writes "BOX <text>" on standard output; the child
// ends with status 0 when `body` returns.
ChildResult run_in_child(const std::function<void()>& body);

} // namespace tolvakui::test
