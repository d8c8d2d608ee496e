// SPDX-License-Identifier: MIT
#pragma once

#include <QTextBrowser>

// A read-only rich text view that the keyboard and assistive tools can move through: the
// arrow keys move a caret through the text, and screen readers see a document whose text they
// read by character, word, line and paragraph (a plain QTextBrowser is shown to them as a
// label). Links work as in QTextBrowser.
class DocumentView : public QTextBrowser {
    Q_OBJECT

public:
    explicit DocumentView(QWidget* parent = nullptr);
};
