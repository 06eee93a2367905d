/*
 * Checks the dialog templates that are loaded by number against fixed sizes, control counts and
 * style flags, then gives the text parser broken and valid input directly. The last test pins the
 * font's base units, which turn template coordinates into pixels. No window is built here.
 */
#include <gtest/gtest.h>

#include "dlg/dialog.h"
#include "dlg/dialogtemplate.h"

namespace {

TEST(DialogTemplate, EveryTemplateParsesWithItsControls) {
    struct Expect {
        int id;
        bool child;
        int cx, cy;
        size_t controls;
    };
    // Columns are id, child, cx, cy and number of controls. Sizes are in dialog units, not pixels,
    // so a control added to or dropped from a template needs its count changed here.
    const Expect table[] = {
        {100, false, 170, 62, 4},  {102, false, 715, 378, 12}, {129, true, 546, 253, 73},
        {130, true, 400, 200, 9},  {131, true, 400, 200, 6},   {132, true, 400, 200, 14},
        {133, true, 400, 200, 22}, {134, true, 400, 200, 14},  {135, true, 532, 291, 28},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.id);
        const dlg::DialogTemplate& t = dlg::LoadTemplate(e.id);
        EXPECT_EQ(t.id, e.id);
        EXPECT_EQ(t.child, e.child);
        EXPECT_EQ(t.cx, e.cx);
        EXPECT_EQ(t.cy, e.cy);
        EXPECT_EQ(t.controls.size(), e.controls);
        EXPECT_EQ(t.fontFace, "MS Shell Dlg");
        EXPECT_EQ(t.pointSize, 8);
    }
}

TEST(DialogTemplate, StylesThatBehaviourDependsOn) {
    const auto& eq = dlg::LoadTemplate(129);
    for (int id : {1113, 1114}) {
        const auto* c = eq.Find(id);
        // ASSERT rather than EXPECT, because the next lines dereference the pointer.
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->flags & dlg::kHidden);
        EXPECT_TRUE(c->flags & dlg::kDisabled);
    }
    const auto* list = dlg::LoadTemplate(102).Find(1025);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind, dlg::ControlKind::ComboBox);
    EXPECT_TRUE(list->flags & dlg::kDropDown);
    EXPECT_TRUE(list->flags & dlg::kSort);
    const auto* chinese = dlg::LoadTemplate(135).Find(1117);
    ASSERT_NE(chinese, nullptr);
    EXPECT_EQ(chinese->text, "Active lock: 仅锁定已经激活的滤波器");
}

TEST(DialogTemplate, ParserRejectsBrokenLinesAndNamesThem) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "no dialog line"},
        {"static 1 \"x\" 0 0 1 1\n", "line 1: expected a dialog line first"},
        {"dialog 1 popup \"a\" 10 10 \"F\" 8\nslider 5 \"\" 0 0 1 1\n",
         "line 2: unknown control kind slider"},
        {"dialog 1 popup \"a\" 10 10 \"F\" 8\nstatic 5 \"x 0 0 1 1\n",
         "line 2: unterminated string"},
        {"dialog 1 popup \"a\" 10 10 \"F\" 8\nstatic 5 \"x\" 0 0 1\n",
         "line 2: malformed control line"},
        {"dialog 1 popup \"a\" 10 10 \"F\" 8\nstatic 5 \"x\" 0 0 1 1 shiny\n",
         "line 2: unknown control flag shiny"},
        {"dialog 1 window \"a\" 10 10 \"F\" 8\n", "line 1: dialog must be popup or child"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(dlg::ParseTemplate(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    auto t = dlg::ParseTemplate(
        "# c\n\ndialog 7 child \"\" 4 8 \"MS Shell Dlg\" 8\nstatic -1 \"say \\\"hi\\\" \\\\\" 1 2 "
        "3 4 "
        "noprefix hidden\n",
        &error);
    ASSERT_TRUE(t) << error;
    ASSERT_EQ(t->controls.size(), 1u);
    EXPECT_EQ(t->controls[0].text, "say \"hi\" \\");
    // Compared whole, so a stray extra flag fails too.
    EXPECT_EQ(t->controls[0].flags, dlg::kNoPrefix | dlg::kHidden);
}

TEST(DialogUnits, DialogFontGivesTheBaseUnitsTheTemplatesWereDrawnFor) {
    const QFont f = dlg::MapTemplateFont("MS Shell Dlg", 8);
    // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base
    // height: template 102, 715 by 378, gives 1072.5 by 614.25, about 1073 by 614 pixels.
    EXPECT_EQ(dlg::BaseUnits(f), QSize(6, 13));
}

}  // namespace
