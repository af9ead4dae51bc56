/*
 * Replaces children of a host element by ReplaceChildrenRML and SetInnerRMLRows and checks two
 * things: the markup that results, and which element objects survive. Survival is judged by
 * comparing pointers taken before and after the call, because equal markup could also come from
 * rebuilding everything. The row tests go from random edits against a reference, through fixed
 * edits with known survivors, to the state the context holds about a removed row.
 */
#include "rml/element.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rml/element_document.h"
#include "tests/rml/rml_fixture.h"

namespace {

using rml_test::RmlTest;

// Takes a snapshot of the child pointers in order. Pointers from before a change may belong to
// removed elements afterwards, so the tests compare them and do not follow them.
std::vector<Rml::Element*> Children(Rml::Element* e) {
    std::vector<Rml::Element*> out;
    for (int i = 0; i < e->GetNumChildren(); ++i) out.push_back(e->GetChild(i));
    return out;
}

TEST_F(RmlTest, ReplaceChildrenRmlKeepsTheOthers) {
    struct Case {
        int index;
        int count;
        const char* rml;
        const char* result;
        std::vector<int> kept;  // old children that stay, in their new order
    };
    // Index and count are clamped to the four children. Index -3 becomes 0, so with count 1 "a" is
    // replaced by "t"; index 9 becomes 4, where nothing is left to remove, so the new element is
    // appended. Count 9 at index 2 removes the two that remain, and count -2 removes none, which
    // makes the call a plain insertion.
    const Case cases[] = {
        {1, 2, "<i>x</i>", "<p>a</p><i>x</i><p>d</p>", {0, 3}},
        {0,
         0,
         "<i>x</i><i>y</i>",
         "<i>x</i><i>y</i><p>a</p><p>b</p><p>c</p><p>d</p>",
         {0, 1, 2, 3}},
        {4, 0, "<i>x</i>", "<p>a</p><p>b</p><p>c</p><p>d</p><i>x</i>", {0, 1, 2, 3}},
        {2, 9, "", "<p>a</p><p>b</p>", {0, 1}},
        {-3, 1, "t", "t<p>b</p><p>c</p><p>d</p>", {1, 2, 3}},
        {9, 1, "<i>x</i>", "<p>a</p><p>b</p><p>c</p><p>d</p><i>x</i>", {0, 1, 2, 3}},
        {1, -2, "<i>x</i>", "<p>a</p><i>x</i><p>b</p><p>c</p><p>d</p>", {0, 1, 2, 3}},
    };
    Rml::ElementDocument* doc = Load("<div id='host'></div>");
    Rml::Element* host = doc->GetElementById("host");
    for (const Case& c : cases) {
        // The host is filled afresh for every case, so the indices in the table always refer to a,
        // b, c and d.
        host->SetInnerRML("<p>a</p><p>b</p><p>c</p><p>d</p>");
        const std::vector<Rml::Element*> before = Children(host);
        host->ReplaceChildrenRML(c.index, c.count, c.rml);
        EXPECT_EQ(host->GetInnerRML(), c.result) << c.index << " " << c.count;
        // Collects the old children that are still present, in their present order, so both a lost
        // element and a swapped pair make the comparison fail.
        std::vector<Rml::Element*> kept;
        for (Rml::Element* e : Children(host))
            for (int k = 0; k < 4; ++k)
                if (e == before[static_cast<size_t>(k)]) kept.push_back(e);
        std::vector<Rml::Element*> expected;
        for (int k : c.kept) expected.push_back(before[static_cast<size_t>(k)]);
        EXPECT_EQ(kept, expected) << c.index << " " << c.count;
        // Old and new children alike must name the host as their parent.
        for (Rml::Element* e : Children(host)) EXPECT_EQ(e->GetParentNode(), host);
    }
}

// Rows set one after another show what parsing every row on its own shows, whatever came before;
// rows that stay keep their elements.
TEST_F(RmlTest, RowsShowWhatParsingEachRowShows) {
    Rml::ElementDocument* doc = Load("<div id='host'></div><div id='reference'></div>");
    Rml::Element* host = doc->GetElementById("host");
    Rml::Element* reference = doc->GetElementById("reference");
    // The rows differ in how many nodes they yield: none for the empty string, one for a div or
    // bare text, two for the pair of paragraphs. A row's index is therefore not its child index.
    // The "b &amp; c" row occurs twice, and random picks repeat others, so matching rows has to
    // cope with duplicates.
    const std::vector<std::string> pool = {"<div class=\"row\">a</div>",
                                           "<div class=\"row selected\">a</div>",
                                           "<div class=\"row\">b &amp; c</div>",
                                           "<p>one</p><p>two</p>",
                                           "text",
                                           "",
                                           "<div class=\"row\"><span>nested</span></div>",
                                           "<div class=\"row\">b &amp; c</div>"};
    // The fixed seed makes a failing round number reproducible.
    std::mt19937 rng(99);
    std::vector<std::string> rows;
    for (int round = 0; round < 2000; ++round) {
        // Mostly small changes of the last rows, now and then a list drawn afresh.
        std::vector<std::string> next = rows;
        // About one round in ten makes 12 edits, the others one to three.
        const int changes = rng() % 10 == 0 ? 12 : 1 + static_cast<int>(rng() % 3);
        for (int c = 0; c < changes; ++c) {
            // The position may equal the size, which lets an insertion append. Erasing and
            // replacing skip that position, so an empty list is harmless too.
            const size_t at = rng() % (next.size() + 1);
            switch (rng() % 3) {
                case 0:
                    next.insert(next.begin() + static_cast<std::ptrdiff_t>(at),
                                pool[rng() % pool.size()]);
                    break;
                case 1:
                    if (at < next.size())
                        next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    if (at < next.size()) next[at] = pool[rng() % pool.size()];
            }
        }
        // The added element belongs to no row. The reference never gets it, so SetInnerRMLRows
        // must notice the foreign child and drop it for the two to match.
        if (rng() % 50 == 0)
            host->AppendChild(Rml::CreateElement("hr"));  // a change from elsewhere
        host->SetInnerRMLRows(next);
        // The reference is emptied and then given one row at a time at its end, removing nothing,
        // so no row's markup is parsed together with its neighbour's.
        reference->SetInnerRML("");
        for (const std::string& row : next)
            reference->ReplaceChildrenRML(reference->GetNumChildren(), 0, row);
        ASSERT_EQ(host->GetInnerRML(), reference->GetInnerRML()) << "round " << round;
        ASSERT_EQ(host->GetNumChildren(), reference->GetNumChildren()) << "round " << round;
        for (Rml::Element* e : Children(host)) ASSERT_EQ(e->GetParentNode(), host);
        rows = next;
    }
    context->Update();
}

TEST_F(RmlTest, RowsThatStayKeepTheirElements) {
    Rml::ElementDocument* doc = Load("<div id='host'></div>");
    Rml::Element* host = doc->GetElementById("host");
    std::vector<std::string> rows;
    // Each row is a single div with its own text, so row index and child index agree and no two
    // rows can be mistaken for each other.
    for (int i = 0; i < 100; ++i) rows.push_back("<div>row " + std::to_string(i) + "</div>");
    host->SetInnerRMLRows(rows);
    const std::vector<Rml::Element*> first = Children(host);
    host->SetInnerRMLRows(rows);
    EXPECT_EQ(Children(host), first) << "setting the same rows again keeps every element";
    struct Case {
        const char* name;
        void (*edit)(std::vector<std::string>&);
        std::vector<int> replaced;  // indices in the new list whose elements are new
    };
    // The new indices follow from the edit. Inserting three rows at 10 makes 10, 11 and 12 new;
    // erasing 10 up to 30 leaves 80 rows and creates nothing; dropping the first and appending one
    // moves the others up by one, so just index 99 is new.
    const Case cases[] = {
        {"a row marked",
         [](std::vector<std::string>& r) { r[40] = "<div class='sel'>row 40</div>"; },
         {40}},
        {"two rows marked far apart",
         [](std::vector<std::string>& r) {
             r[3] = "<div class='sel'>row 3</div>";
             r[90] = "<div class='sel'>row 90</div>";
         },
         {3, 90}},
        {"rows inserted",
         [](std::vector<std::string>& r) { r.insert(r.begin() + 10, 3, "<div>new</div>"); },
         {10, 11, 12}},
        {"rows removed",
         [](std::vector<std::string>& r) { r.erase(r.begin() + 10, r.begin() + 30); },
         {}},
        {"a row appended and the first dropped",
         [](std::vector<std::string>& r) {
             r.erase(r.begin());
             r.push_back("<div>row 100</div>");
         },
         {99}},
    };
    for (const Case& c : cases) {
        // Back to the common list before the snapshot, or survivors of the previous case's edit
        // would blur this one's result.
        host->SetInnerRMLRows(rows);
        const std::vector<Rml::Element*> before = Children(host);
        std::vector<std::string> next = rows;
        c.edit(next);
        host->SetInnerRMLRows(next);
        const std::vector<Rml::Element*> after = Children(host);
        ASSERT_EQ(after.size(), next.size()) << c.name;
        // An element counts as replaced when its pointer was not among the children before the
        // edit.
        std::vector<int> replaced;
        for (size_t i = 0; i < after.size(); ++i)
            if (std::find(before.begin(), before.end(), after[i]) == before.end())
                replaced.push_back(static_cast<int>(i));
        EXPECT_EQ(replaced, c.replaced) << c.name;
    }
}

TEST_F(RmlTest, RemovedRowsLeaveFocusAndHover) {
    Rml::ElementDocument* doc = Load("<div id='host'></div>", "#host div { height: 20px; }");
    Rml::Element* host = doc->GetElementById("host");
    host->SetInnerRMLRows({"<div tabindex='0'>a</div>", "<div tabindex='0'>b</div>"});
    // The update lays the rows out, which the positions read below depend on.
    context->Update();
    Rml::Element* b = host->GetChild(1);
    ASSERT_TRUE(b->Focus());
    context->ProcessMouseMove(static_cast<int>(b->GetAbsoluteLeft() + 2),
                              static_cast<int>(b->GetAbsoluteTop() + 2), 0);
    EXPECT_EQ(context->GetHoverElement(), b);
    // The first row is unchanged and the second goes while it has both focus and hover. The
    // context must let go of it at once, before the next update, or it would keep pointing at a
    // removed element.
    host->SetInnerRMLRows({"<div tabindex='0'>a</div>"});
    EXPECT_EQ(context->GetFocusElement(), nullptr);
    EXPECT_NE(context->GetHoverElement(), b);
    // One more update runs after the removal, where a leftover reference would be followed.
    context->Update();
}

}  // namespace
