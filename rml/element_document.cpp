/*
 * Shows, hides, stacks and closes one document through element properties, focus calls and events.
 * Show and Hide change the visibility property first, then settle focus, then dispatch their
 * event, so listeners see the finished state. Close goes through Hide and sets a flag that turns
 * later Show calls into no-ops. Stacking order is the document's position among its parent's
 * children.
 */
#include "rml/element_document.h"

#include <algorithm>

#include "rml/context.h"
#include "rml/event_dispatcher.h"

namespace Rml {

// The shared_ptr wraps the built-in sheet with an empty deleter, because the document merely
// borrows it; the usual deleter would try to free an object it does not own.
ElementDocument::ElementDocument(Context* context)
    : Element("body"),
      context_(context),
      style_sheet_(
          std::shared_ptr<const StyleSheet>(&DefaultStyleSheet(), [](const StyleSheet*) {})) {}

ElementDocument::~ElementDocument() = default;

void ElementDocument::SetStyleSheet(std::shared_ptr<const StyleSheet> sheet) {
    style_sheet_ = std::move(sheet);
    style_dirty_ = true;
    subtree_style_dirty_ = true;
    MarkStyleDirty();
}

void ElementDocument::Show(ModalFlag modal_flag, FocusFlag focus_flag) {
    if (closing_) return;
    if (modal_flag != ModalFlag::Keep) modal_ = modal_flag == ModalFlag::Modal;
    RemoveProperty("visibility");
    if (focus_flag == FocusFlag::Document || focus_flag == FocusFlag::Auto) {
        Context* context = GetDocumentContext();
        Element* focused = context ? context->GetFocusElement() : nullptr;
        // Focus that is already inside the document stays where it is.
        if (!focused || !(focused == this || IsAncestorOf(focused))) Focus();
    }
    EventDispatcher::Dispatch(this, "show", {}, false, false);
}

void ElementDocument::Hide() {
    SetProperty("visibility", "hidden");
    if (Context* context = GetDocumentContext()) {
        Element* focused = context->GetFocusElement();
        if (focused && (focused == this || IsAncestorOf(focused))) focused->Blur();
    }
    EventDispatcher::Dispatch(this, "hide", {}, false, false);
}

void ElementDocument::Close() {
    if (closing_) return;
    Hide();
    closing_ = true;
}

void ElementDocument::PullToFront() { MoveWithinRoot(true); }

void ElementDocument::PushToBack() { MoveWithinRoot(false); }

void ElementDocument::MoveWithinRoot(bool to_front) {
    Element* root = GetParentNode();
    if (!root) return;
    auto& siblings = root->children_;
    root->rows_.reset();
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [&](const ElementPtr& e) { return e.get() == this; });
    if (it == siblings.end()) return;
    // Ownership moves out before the erase, since erasing a slot that still owns this document
    // would destroy it in the middle of the call.
    ElementPtr self = std::move(*it);
    siblings.erase(it);
    if (to_front)
        siblings.push_back(std::move(self));
    else
        siblings.insert(siblings.begin(), std::move(self));
    if (Context* context = GetDocumentContext()) context->RequestRedraw();
}

}  // namespace Rml
