// The frame of the settings pages: a column of a hidden header, a body of
// two equal panes and a hidden footer; who carries the rounded bottom
// corners; and the bars' borders.
#include <gtest/gtest.h>

#include "elements_test_support.hpp"
#include "tolvakui/screens/ui_config_page.hpp"
#include "uiengine/computed_values.hpp"

namespace tolvakui::test {
namespace {

class ConfigPageFrame : public ElementContext {
protected:
    void update() {
        context.process_updates();
        engine->Update();
    }
    static const uiengine::ComputedValues& values(const Element* e) { return e->get_base()->GetComputedValues(); }
    // Bottom-right and bottom-left radii in pixels (the context's ratio is 1).
    static std::pair<float, float> bottom_radii(const Element* e) {
        return {values(e).border_radius[2].value, values(e).border_radius[3].value};
    }
    static bool shown(const Element* e) { return values(e).display != uiengine::Style::Display::None; }
};

TEST_F(ConfigPageFrame, TheFooterTakesTheRoundedBottomCornersWhileShown) {
    const struct {
        const char* label;
        std::vector<bool> footer_calls; // true add_footer, false hide_footer
        float page_radius;
        bool footer_shown;
    } cases[] = {
        {"neither bar asked for", {}, 16.0f, false},
        {"a footer", {true}, 0.0f, true},
        {"a footer, hidden again", {true, false}, 16.0f, false},
        {"a footer asked for twice", {true, true}, 0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto* page = make<ConfigPage>(root(), 0u);
        for (const bool add : c.footer_calls) {
            if (add) {
                EXPECT_EQ(page->add_footer(), page->footer);
            } else {
                page->hide_footer();
            }
        }
        update();
        EXPECT_FALSE(shown(page->header));
        EXPECT_EQ(shown(page->footer), c.footer_shown);
        EXPECT_EQ(bottom_radii(page), std::make_pair(c.page_radius, c.page_radius));
        // The body fills the page; its panes share its width.
        EXPECT_FLOAT_EQ(page->body->left->get_base()->GetOffsetWidth(), 200.0f);
        EXPECT_FLOAT_EQ(page->body->right->get_base()->GetOffsetWidth(), 200.0f);
        EXPECT_FLOAT_EQ(page->body->right->get_base()->GetAbsoluteLeft(), 200.0f);
        root()->clear_children();
    }
}

TEST_F(ConfigPageFrame, TheHeaderKeepsItsItemsWhileHiddenAndTheBarsHaveTheirOwnBorders) {
    auto* page = make<ConfigPage>(root(), 0u);
    ConfigHeaderFooter* header = page->add_header();
    EXPECT_EQ(header, page->header);
    auto* item = make<Label>(header->left, LabelStyle::Normal);
    page->hide_header();
    update();
    EXPECT_FALSE(shown(header));
    EXPECT_EQ(page->add_header(), header);
    update();
    EXPECT_TRUE(shown(header));
    EXPECT_EQ(item->get_base()->GetParentNode(), header->left->get_base());

    page->add_footer();
    update();
    const auto& head = values(page->header).border_width;
    const auto& foot = values(page->footer).border_width;
    EXPECT_FLOAT_EQ(head[0], 0.0f);
    EXPECT_FLOAT_EQ(head[2], 1.1f);
    EXPECT_FLOAT_EQ(foot[0], 1.1f);
    EXPECT_FLOAT_EQ(foot[2], 0.0f);
    EXPECT_EQ(bottom_radii(page->header), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(bottom_radii(page->footer), std::make_pair(16.0f, 16.0f));
    // The header sits on top, the footer at the bottom of the page.
    EXPECT_FLOAT_EQ(page->header->get_base()->GetAbsoluteTop(), 0.0f);
    EXPECT_FLOAT_EQ(page->footer->get_base()->GetAbsoluteTop() + page->footer->get_base()->GetOffsetHeight(), 300.0f);
}

} // namespace
} // namespace tolvakui::test
