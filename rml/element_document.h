#pragma once
// A loaded document: its <body> element, the style sheet its head brought, and its place in
// the context's list of documents.

#include <memory>

#include "rml/element.h"

namespace Rml {

class ElementDocument : public Element {
public:
    explicit ElementDocument(Context* context);
    ~ElementDocument() override;

    // Makes the document visible and, unless told otherwise, moves focus into it.
    void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto);
    void Hide();
    // Hides the document now and removes it from its context at the next update.
    void Close();
    // Moves the document after every other one in its context's document list.
    void PullToFront();
    void PushToBack();
    const String& GetTitle() const { return title_; }
    void SetTitle(const String& title) { title_ = title; }
    const String& GetSourceURL() const { return source_url_; }
    void SetSourceURL(const String& url) { source_url_ = url; }
    bool IsModal() const { return modal_; }
    Context* GetDocumentContext() const { return context_; }

    // The document's style sheet, including the built-in sheet it starts from.
    const StyleSheet& GetStyleSheet() const { return *style_sheet_; }
    void SetStyleSheet(std::shared_ptr<const StyleSheet> sheet);
    bool IsClosing() const { return closing_; }
    bool IsFocusable() const override { return true; }
    ElementDocument* AsDocument() override { return this; }
    Context* OwnContext() const override { return context_; }

private:
    void MoveWithinRoot(bool to_front);
    Context* context_;
    String title_;
    String source_url_;
    std::shared_ptr<const StyleSheet> style_sheet_;
    bool modal_ = false;
    bool closing_ = false;
};

}  // namespace Rml
