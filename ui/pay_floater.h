#pragma once
// The pay window: four quick amounts and a custom one for a person or an object, the last known
// K$ balance, and a confirmation that hands the amount to the payment callback once.

#include <cstdint>
#include <functional>
#include <string>

#include "ui/floater.h"

namespace kt::ui {

class PayFloater : public Floater {
public:
    // The highest custom amount accepted.
    static constexpr int64_t kMaxCustomAmount = 1000000;

    PayFloater();
    ~PayFloater() override;

    void OnLoaded() override;

    // Opens the window for `name` with `pay` as the pending payment (replacing any other).
    void Open(const std::string& name, std::function<void(int)> pay);
    void SetBalance(int amount);
    void RenderBalance();
    void SelectQuickAmount(int amount);
    // Pays the custom amount when it is valid, else the chosen quick amount; without either it
    // logs "[Pay] no amount entered" and stays open. A payment clears the pending callback, so a
    // second confirmation without a new Open pays nothing.
    void Confirm();

    // The custom amount `text` stands for: its value when it is all digits and within
    // 1..kMaxCustomAmount, else 0.
    static int ParseCustomAmount(const std::string& text);

    int GetSelectedAmount() const { return selectedAmount; }
    bool IsBalanceKnown() const { return balanceKnown; }

    // The pending payment; empty when none.
    std::function<void(int amount)> onPay;

private:
    class ClickListener : public Rml::EventListener {
    public:
        explicit ClickListener(PayFloater* owner) : floater(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        PayFloater* floater;
    };

    int32_t selectedAmount = 0;
    int32_t balance = 0;
    bool balanceKnown = false;
    ClickListener clickListener{this};
};

}  // namespace kt::ui
