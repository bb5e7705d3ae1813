// Helpers of the element tests: a toolkit context over a document of an
// engine context of its own (real styles, layout and input), elements made
// by the creation protocol, and a recorder element that writes every event
// reaching it into a shared log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core_test_support.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_document.hpp"
#include "tolvakui/widgets/ui_element.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"

namespace tolvakui::test {

// One line per event: "<name> <Type> <payload>".
std::string describe(const std::string& name, const Event& event);

// An element of any tag and mask that logs the events its process_event
// receives.
class Recorder : public Element {
public:
    Recorder(ResourceId id, Element* parent, std::uint32_t mask, std::string name, std::vector<std::string>* log,
             std::string_view tag = "div", bool takes_text = false)
            : Element(id, parent, mask, tag, takes_text), name_(std::move(name)), log_(log) {}
    void process_event(const Event& event) override {
        if (log_ != nullptr && event.type != EventType::Update) {
            log_->push_back(describe(name_, event));
        }
    }
    std::string_view get_type_name() const override { return "Recorder"; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

// An engine context of 400 x 300 pixels with one document, and a toolkit
// context over that document, open while the test runs.
class ElementContext : public ::testing::Test {
public:
    void SetUp() override {
        engine = std::make_unique<uiengine::Context>("elements", uiengine::Vector2i{400, 300});
        document = engine->CreateDocument("body");
        // Pictures are looked for in a folder of the test's own.
        document->SetSourceURL(::testing::TempDir() + "tolvakui_elements/");
        context = create_context(document);
        context.open();
    }
    void TearDown() override {
        try_close_current_context();
        destroy_context(context);
        engine.reset();
    }

    Document* root() { return static_cast<Document*>(context.get_root_element()); }

    // An element of the given class made by the creation protocol.
    template <class T, class... Args>
    T* make(Args&&... args) {
        return make_resource<T>(context, true, std::forward<Args>(args)...);
    }

    // A div of that mask placed absolutely at (x, y) with a size, under
    // `parent` (the root when null).
    Recorder* box(Element* parent, std::uint32_t mask, const std::string& name, float x, float y, float w, float h) {
        Recorder* r = make<Recorder>(parent != nullptr ? parent : root(), mask, name, &log);
        r->set_position(Position::Absolute);
        r->set_left(x, Unit::Px);
        r->set_top(y, Unit::Px);
        r->set_width(w, Unit::Px);
        r->set_height(h, Unit::Px);
        return r;
    }

    // Real input through the engine context.
    void click_at(float x, float y, int button = 0) {
        engine->ProcessMouseMove(static_cast<int>(x), static_cast<int>(y), 0);
        engine->ProcessMouseButtonDown(button, 0);
        engine->ProcessMouseButtonUp(button, 0);
    }
    void key(uiengine::Input::KeyIdentifier k) {
        engine->ProcessKeyDown(k, 0);
        engine->ProcessKeyUp(k, 0);
    }

    std::unique_ptr<uiengine::Context> engine;
    uiengine::ElementDocument* document = nullptr;
    ContextId context;
    std::vector<std::string> log;
};

} // namespace tolvakui::test
