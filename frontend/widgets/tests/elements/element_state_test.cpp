// The element base's state: named styles switched by their names, the
// enabled state passed down the tree, text through the text queue and its
// escaping, input values, the select helpers and moving an element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "elements_test_support.hpp"
#include "uiengine/controls.hpp"

namespace tolvakui {
namespace {

using test::engine_text;
using test::Recorder;

class ElementState : public test::ElementContext {
public:
    // The engine element's local value of a property, as text.
    static std::string local(Element* e, uiengine::PropertyId id) {
        const uiengine::Property* p = e->get_base()->GetLocalProperty(id);
        if (p == nullptr) {
            return "-";
        }
        if (p->unit == uiengine::Unit::COLOUR) {
            const auto c = p->Get<uiengine::Colourb>();
            return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
        }
        return std::to_string(p->Get<float>());
    }
};

TEST_F(ElementState, AStyleAppliesOnlyWhileAllItsNamesAreEnabled) {
    using uiengine::PropertyId;
    Recorder* e = box(nullptr, 0, "e", 0, 0, 50, 50);
    e->set_background_color(Color{255, 0, 0, 255});
    Style* both = context.create_style();
    both->set_background_color(Color{0, 0, 255, 255});
    both->set_opacity(0.5f);
    e->add_style(both, {"hover", "focus"});
    // Adding applies nothing.
    EXPECT_EQ(local(e, PropertyId::BackgroundColor), "255,0,0");
    EXPECT_EQ(local(e, PropertyId::Opacity), "-");

    struct Step {
        const char* name;
        bool enable;
        const char* background;
        const char* opacity;
    };
    const Step steps[] = {
        {"hover", true, "255,0,0", "-"},          // one name of two: nothing
        {"focus", true, "0,0,255", "0.500000"},   // both: applied
        {"hover", false, "255,0,0", "0.500000"},  // the own colour again; the opacity stays
        {"hover", true, "0,0,255", "0.500000"},   // applied again
        {"checked", true, "0,0,255", "0.500000"}, // a name of no style: re-applied, same values
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + (step.enable ? " on" : " off"));
        e->set_style_enabled(step.name, step.enable);
        EXPECT_EQ(e->is_style_enabled(step.name), step.enable);
        EXPECT_EQ(local(e, PropertyId::BackgroundColor), step.background);
        EXPECT_EQ(local(e, PropertyId::Opacity), step.opacity);
    }

    // Enabling a name already enabled re-applies nothing: a value changed
    // behind the element's back stays.
    e->get_base()->SetProperty(PropertyId::Opacity,
                               uiengine::Property(uiengine::Variant(0.25f), uiengine::Unit::NUMBER));
    e->set_style_enabled("hover", true);
    EXPECT_EQ(local(e, PropertyId::Opacity), "0.250000");
    // A real change re-applies the active styles.
    e->set_style_enabled("disabled", true);
    EXPECT_EQ(local(e, PropertyId::Opacity), "0.500000");

    // Later styles win over earlier ones; the computed value follows.
    Style* later = context.create_style();
    later->set_background_color(Color{0, 255, 0, 255});
    e->add_style(later, "checked");
    e->apply_styles();
    EXPECT_EQ(local(e, PropertyId::BackgroundColor), "0,255,0");
    engine->Update();
    EXPECT_EQ(e->get_base()->GetComputedValues().background_color, (uiengine::Colourb{0, 255, 0, 255}));
}

TEST_F(ElementState, DisabledStatePassesDownAndAChildKeepsItsOwn) {
    const std::uint32_t enable = event_bit(EventType::Enable);
    Recorder* parent = box(nullptr, enable, "parent", 0, 0, 100, 100);
    Recorder* child = box(parent, enable, "child", 0, 0, 50, 50);
    Recorder* grandchild = box(child, enable, "grandchild", 0, 0, 20, 20);
    Recorder* quiet = box(parent, 0, "quiet", 50, 50, 20, 20);
    const std::vector<Recorder*> all = {parent, child, grandchild, quiet};
    const auto disabled_flags = [&] {
        std::string flags;
        for (Recorder* r : all) {
            const bool attribute = r->get_base()->HasAttribute("disabled");
            EXPECT_EQ(attribute, r->get_base()->IsPseudoClassSet("disabled")) << r->name();
            flags += attribute ? 'D' : '-';
        }
        return flags;
    };

    struct Step {
        const char* label;
        Recorder* element;
        bool enable;
        std::vector<std::string> events;
        const char* flags; // parent child grandchild quiet
    };
    const std::vector<Step> steps = {
        {"parent off", parent, false, {"parent Enable off", "child Enable off", "grandchild Enable off"}, "DDDD"},
        {"parent off twice", parent, false, {}, "DDDD"},
        {"child off on its own under a disabled parent", child, false, {}, "DDDD"},
        {"parent on: the child stays off with its subtree", parent, true, {"parent Enable on"}, "-DD-"},
        {"child on", child, true, {"child Enable on", "grandchild Enable on"}, "----"},
        {"child on twice", child, true, {}, "----"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        log.clear();
        step.element->set_enabled(step.enable);
        EXPECT_EQ(log, step.events);
        EXPECT_EQ(disabled_flags(), step.flags);
    }
    child->set_enabled(false);
    EXPECT_FALSE(child->is_enabled());
    EXPECT_FALSE(grandchild->is_enabled());
    EXPECT_TRUE(grandchild->get_base()->HasAttribute("disabled"));
}

TEST_F(ElementState, TextIsEscapedQueuedAndOnlyTakenByTextElements) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"<&\">\n", "&lt;&amp;&quot;&gt;<br/>"},
        {"Tom's 2 cats", "Tom's 2 cats"},
        {"", ""},
        {"a\n\nb", "a<br/><br/>b"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(escape_rml(row.in), row.out) << row.in;
    }

    Recorder* label = make<Recorder>(root(), 0, "label", &log, "div", true);
    Recorder* plain = make<Recorder>(root(), 0, "plain", &log, "div", false);
    label->set_text("1 < 2 & <b>bold</b>");
    plain->set_text("ignored");
    plain->set_text_unsafe("<b>ignored</b>");
    // Nothing shows before the context processes its updates.
    EXPECT_EQ(engine_text(label->get_base()), "");
    context.process_updates();
    EXPECT_EQ(engine_text(label->get_base()), "1 < 2 & <b>bold</b>");
    EXPECT_EQ(label->get_base()->GetNumChildren(), 1) << "the markup stays text";
    EXPECT_EQ(plain->get_base()->GetNumChildren(), 0);

    label->set_text_unsafe("x<span>y</span>");
    context.process_updates();
    EXPECT_EQ(label->get_base()->GetNumChildren(), 2);

    // Elements made under a text element are not its children.
    Recorder* inside = make<Recorder>(label, 0, "inside", &log);
    Recorder* under_plain = make<Recorder>(plain, 0, "under", &log);
    EXPECT_TRUE(label->get_children().empty());
    EXPECT_EQ(plain->get_children(), std::vector<Element*>{under_plain});
    EXPECT_EQ(inside->get_parent(), label);
}

// An element made under a text element is shown there but is not its
// child: when the text element's content goes (new text, or the element
// destroyed) the element stays, detached, until it is destroyed itself.
TEST_F(ElementState, ElementsMadeUnderATextElementOutliveItsContent) {
    Recorder* plain = make<Recorder>(root(), 0, "plain", &log, "div", false);
    const auto made_under = [&](Element* label, const char* name) {
        Recorder* inside = make<Recorder>(label, 0, name, &log);
        EXPECT_EQ(inside->get_base()->GetParentNode(), label->get_base()) << name;
        return inside;
    };
    const auto expect_detached_and_alive = [&](Recorder* inside) {
        EXPECT_EQ(inside->get_parent(), nullptr) << inside->name();
        EXPECT_EQ(inside->get_base()->GetParentNode(), nullptr) << inside->name();
        inside->set_opacity(0.5f);
        inside->set_parent(plain); // without a parent: nothing
        EXPECT_EQ(std::count(plain->get_children().begin(), plain->get_children().end(), inside), 0);
    };

    // New text replaces the content.
    Recorder* label = make<Recorder>(root(), 0, "label", &log, "div", true);
    Recorder* by_text = made_under(label, "by_text");
    label->set_text("new");
    context.process_updates();
    EXPECT_EQ(engine_text(label->get_base()), "new");
    EXPECT_EQ(label->get_base()->GetNumChildren(), 1);
    expect_detached_and_alive(by_text);

    // The text element is destroyed first.
    Recorder* by_destroy = made_under(label, "by_destroy");
    // One made under it and moved away before.
    Recorder* moved = made_under(label, "moved");
    moved->set_parent(plain);
    EXPECT_EQ(plain->get_children(), std::vector<Element*>{moved});
    EXPECT_EQ(moved->get_base()->GetParentNode(), plain->get_base());
    ASSERT_TRUE(root()->remove_child(label->get_resource_id(), true));
    expect_detached_and_alive(by_destroy);
    EXPECT_EQ(moved->get_parent(), plain);

    // One destroyed while its text element lives leaves it nothing to hand back.
    Recorder* other = make<Recorder>(root(), 0, "other", &log, "div", true);
    Recorder* gone = made_under(other, "gone");
    context.destroy_resource(gone);
    EXPECT_EQ(other->get_base()->GetNumChildren(), 0);
    other->set_text("text");
    context.process_updates();
    EXPECT_EQ(engine_text(other->get_base()), "text");

    context.destroy_resource(by_text);
    context.destroy_resource(by_destroy);
}

// A child that goes or leaves its parent's list leaves nothing behind: one
// destroyed directly is no longer listed, and one taken out of the list but
// kept outlives its parent's content, detached, like an element made under
// a text element.
TEST_F(ElementState, AChildDestroyedOrTakenOutLeavesNoStaleEntry) {
    Recorder* parent = make<Recorder>(root(), 0, "parent", &log, "div", false);
    Recorder* other = make<Recorder>(root(), 0, "other", &log, "div", false);
    Recorder* destroyed = make<Recorder>(parent, 0, "destroyed", &log);
    Recorder* kept = make<Recorder>(parent, 0, "kept", &log);
    Recorder* moved = make<Recorder>(parent, 0, "moved", &log);
    Recorder* kept_then_destroyed = make<Recorder>(parent, 0, "kept_then_destroyed", &log);
    Recorder* listed = make<Recorder>(parent, 0, "listed", &log);

    context.destroy_resource(destroyed);
    EXPECT_EQ(parent->get_children(), (std::vector<Element*>{kept, moved, kept_then_destroyed, listed}));
    for (Recorder* child : {kept, moved, kept_then_destroyed}) {
        ASSERT_TRUE(parent->remove_child(child->get_resource_id(), false)) << child->name();
        // Taken out of the list only: still shown under the parent.
        EXPECT_EQ(child->get_base()->GetParentNode(), parent->get_base()) << child->name();
    }
    EXPECT_EQ(parent->get_children(), std::vector<Element*>{listed});
    moved->set_parent(other);
    EXPECT_EQ(moved->get_base()->GetParentNode(), other->get_base());
    context.destroy_resource(kept_then_destroyed);
    EXPECT_EQ(parent->get_base()->GetNumChildren(), 2); // kept and listed

    ASSERT_TRUE(root()->remove_child(parent->get_resource_id(), true));
    EXPECT_EQ(kept->get_parent(), nullptr);
    EXPECT_EQ(kept->get_base()->GetParentNode(), nullptr);
    kept->set_opacity(0.5f);
    EXPECT_EQ(moved->get_parent(), other);
    EXPECT_EQ(other->get_children(), std::vector<Element*>{moved});
    context.destroy_resource(kept);
}

class Valued : public Element {
public:
    Valued(ResourceId id, Element* parent, ElementValue v) : Element(id, parent, 0, "div", false), value(v) {}
    ElementValue get_element_value() override { return value; }
    ElementValue value;
};

TEST_F(ElementState, InputValuesConvertByValueAndTruncateTowardZero) {
    struct Row {
        ElementValue value;
        std::uint32_t u32;
        float f;
        double d;
    };
    const Row rows[] = {
        {std::uint32_t{7}, 7, 7.0f, 7.0},
        {std::uint32_t{4294967295u}, 4294967295u, 4294967296.0f, 4294967295.0},
        {1.9f, 1, 1.9f, static_cast<double>(1.9f)},
        {2.75, 2, 2.75f, 2.75},
        {std::monostate{}, 0, 0.0f, 0.0},
    };
    Valued* v = make<Valued>(root(), ElementValue{});
    for (const Row& row : rows) {
        v->value = row.value;
        EXPECT_EQ(v->get_input_value_u32(), row.u32);
        EXPECT_EQ(v->get_input_value_float(), row.f);
        EXPECT_EQ(v->get_input_value_double(), row.d);
    }
    // An element that has no value of its own reads 0.
    Recorder* plain = box(nullptr, 0, "plain", 0, 0, 1, 1);
    EXPECT_EQ(plain->get_input_value_u32(), 0u);
    EXPECT_EQ(plain->get_input_text(), "");
    plain->set_input_text("abc");
    EXPECT_EQ(plain->get_input_text(), "abc");
}

TEST_F(ElementState, SelectHelpersWorkOnlyOnSelects) {
    Recorder* select = make<Recorder>(root(), event_bit(EventType::Text), "select", &log, "select");
    Recorder* div = box(nullptr, 0, "div", 0, 0, 10, 10);
    Element* one = select->select_add_option("One <1>", "1");
    Element* two = select->select_add_option("Two", "2");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(div->select_add_option("x", "y"), nullptr);
    context.process_updates();
    EXPECT_EQ(engine_text(one->get_base()), "One <1>");
    EXPECT_EQ(one->get_input_text(), "1");
    EXPECT_EQ(one->get_base()->GetTagName(), "option");

    select->select_set_selection("2");
    EXPECT_EQ(select->get_input_text(), "2");
    div->select_set_selection("2");
    EXPECT_EQ(div->get_input_text(), "");
    EXPECT_TRUE(log.empty()) << "setting the value sends no change";

    // The select's own parts are reached as wrappers.
    const Element value_part = select->get_element_with_tag_name("selectvalue");
    EXPECT_EQ(value_part.get_base()->GetTagName(), "selectvalue");
    EXPECT_EQ(value_part.get_resource_id(), ResourceId{0});
    try {
        (void)div->get_element_with_tag_name("selectvalue");
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Select element has no child with the specified tag name");
    }
}

TEST_F(ElementState, SetParentMovesTheEngineElementAndRemoveChildKeepsOrder) {
    Recorder* a = box(nullptr, 0, "a", 0, 0, 100, 100);
    Recorder* b = box(nullptr, 0, "b", 100, 0, 100, 100);
    Recorder* c1 = box(a, 0, "c1", 0, 0, 10, 10);
    Recorder* c2 = box(a, 0, "c2", 0, 10, 10, 10);
    Recorder* c3 = box(a, 0, "c3", 0, 20, 10, 10);
    c2->set_parent(b);
    EXPECT_EQ(c2->get_parent(), b);
    EXPECT_EQ(c2->get_base()->GetParentNode(), b->get_base());
    EXPECT_EQ(a->get_children(), (std::vector<Element*>{c1, c3}));
    EXPECT_EQ(b->get_children(), std::vector<Element*>{c2});
    engine->Update();
    EXPECT_EQ(c2->get_absolute_left(), 100.0f);

    EXPECT_FALSE(a->remove_child(c2->get_resource_id(), true));
    EXPECT_TRUE(a->remove_child(c1->get_resource_id(), false));
    EXPECT_EQ(a->get_children(), std::vector<Element*>{c3});
    // Not destroyed: still a live resource.
    EXPECT_EQ(c1->get_resource_id().as_element(), c1);

    // An element without a parent stays where it is.
    Recorder* loose = make<Recorder>(nullptr, 0, "loose", &log);
    loose->set_parent(a);
    EXPECT_EQ(loose->get_parent(), nullptr);
    EXPECT_EQ(loose->get_base()->GetParentNode(), nullptr);
    context.destroy_resource(static_cast<Element*>(loose));
    context.destroy_resource(static_cast<Element*>(c1));
}

} // namespace
} // namespace tolvakui
