/*
 * Runs one payment at a time through a window. Open stores the callback and clears the previous
 * choice, clicks then pick a quick amount or confirm, and Confirm settles on an amount, closes the
 * window and hands the amount to the callback. The callback doubles as the record that a payment
 * is pending, so both paying and cancelling empty it. The balance is separate: it outlives each
 * Open and is only displayed, never compared with the amount.
 */
#include "ui/pay_floater.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace kt::ui {

namespace {

// Ties a button's element id to the amount it stands for. Hooking up clicks, clearing and setting
// the highlight and finding the clicked amount go through this one table, so a further button
// needs an entry here and an element with that id in the document.
struct QuickAmount {
    const char* id;
    int amount;
};
constexpr QuickAmount kQuickAmounts[] = {
    {"pay-1", 1}, {"pay-5", 5}, {"pay-10", 10}, {"pay-20", 20}};

// Null when there is no document, no such element, or the element is not a form control, so
// callers test the result before using it.
Rml::ElementFormControl* CustomField(Rml::ElementDocument* document) {
    return document ? dynamic_cast<Rml::ElementFormControl*>(document->GetElementById("pay-custom"))
                    : nullptr;
}

}  // namespace

PayFloater::PayFloater() : Floater("pay", "UI/pay.rml") {}

// The listener is a member and is destroyed right after this body, so it is detached while it
// still exists.
PayFloater::~PayFloater() { DetachListener(&clickListener); }

void PayFloater::OnLoaded() {
    SetPosition(320, 240);
    SetSize(300, 260);
    Rml::ElementDocument* document = GetDocument();
    for (const QuickAmount& quick : kQuickAmounts)
        Listen(document->GetElementById(quick.id), "click", &clickListener);
    Listen(document->GetElementById("pay-confirm"), "click", &clickListener);
    Listen(document->GetElementById("pay-cancel"), "click", &clickListener);
}

void PayFloater::Open(const std::string& name, std::function<void(int)> pay) {
    onPay = std::move(pay);
    // Without this reset, an amount picked for the previous target could be confirmed for the new
    // one.
    selectedAmount = 0;
    if (Rml::ElementDocument* document = GetDocument()) {
        // The name comes from the grid: it is shown as text, never read as markup.
        if (Rml::Element* target = document->GetElementById("pay-target"))
            target->SetInnerText("Pay " + name);
        if (Rml::ElementFormControl* custom = CustomField(document)) custom->SetValue("");
        for (const QuickAmount& quick : kQuickAmounts) {
            if (Rml::Element* button = document->GetElementById(quick.id))
                button->SetClass("selected", false);
        }
    }
    RenderBalance();
    Show();
    BringToFront();
}

void PayFloater::SetBalance(int amount) {
    balance = amount;
    balanceKnown = true;
    RenderBalance();
}

void PayFloater::RenderBalance() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::Element* text = document->GetElementById("pay-balance");
    if (!text) return;
    // Until SetBalance has been called once, the zero in `balance` is just its initial value and
    // must not be shown as a real balance.
    text->SetInnerText(balanceKnown ? "Balance: K$ " + std::to_string(balance)
                                    : std::string("Balance: unknown"));
}

void PayFloater::SelectQuickAmount(int amount) {
    selectedAmount = amount;
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    for (const QuickAmount& quick : kQuickAmounts) {
        if (Rml::Element* button = document->GetElementById(quick.id))
            button->SetClass("selected", quick.amount == amount);
    }
    // A valid custom amount wins in Confirm, so a 50 left in the field would be paid in place of
    // the 10 just clicked.
    if (Rml::ElementFormControl* custom = CustomField(document)) custom->SetValue("");
}

int PayFloater::ParseCustomAmount(const std::string& text) {
    if (text.empty()) return 0;
    // Checked ahead of the conversion because from_chars would take a leading minus sign. "-5", "
    // 5" and "5.0" all give 0, while "007" passes and gives 7.
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of the 64-bit range counts as too large, like any other value above the limit.
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    // 1000000 is accepted and 1000001 gives 0; the limit also keeps the narrowing to int lossless.
    if (value < 1 || value > kMaxCustomAmount) return 0;
    return static_cast<int>(value);
}

void PayFloater::Confirm() {
    int custom = 0;
    if (Rml::ElementFormControl* field = CustomField(GetDocument()))
        custom = ParseCustomAmount(field->GetValue());
    int amount = 0;
    // With 10 selected and 50 typed afterwards, 50 is paid; an empty field parses to 0 and leaves
    // the 10.
    if (custom > 0)
        amount = custom;
    else if (selectedAmount >= 1)
        amount = selectedAmount;
    if (amount == 0) {
        std::printf("[Pay] no amount entered\n");
        return;
    }
    // The callback is taken out before anything else runs, so the target is paid once per Open.
    std::function<void(int)> pay = std::move(onPay);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
    onPay = nullptr;
    // Hidden before the callback runs, so a callback that opens the window again does not have it
    // closed afterwards.
    Hide();
    if (pay) pay(amount);
}

void PayFloater::ClickListener::ProcessEvent(Rml::Event& event) {
    if (!floater) return;
    // The current element is the one the listener is attached to, so its id is the button's even
    // when the click lands on something inside the button.
    Rml::Element* current = event.GetCurrentElement();
    if (!current) return;
    const std::string& id = current->GetId();
    for (const QuickAmount& quick : kQuickAmounts) {
        if (id == quick.id) {
            floater->SelectQuickAmount(quick.amount);
            event.StopPropagation();
            return;
        }
    }
    if (id == "pay-confirm") {
        floater->Confirm();
        event.StopPropagation();
    } else if (id == "pay-cancel") {
        floater->onPay = nullptr;
        floater->Hide();
        event.StopPropagation();
    }
}

}  // namespace kt::ui
