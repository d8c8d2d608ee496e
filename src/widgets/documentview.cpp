// SPDX-License-Identifier: MIT
#include "widgets/documentview.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// What assistive tools see of a DocumentView: a read-only document with a text interface over
// its contents, the caret being the view's text cursor.
class DocumentViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit DocumentViewAccessible(DocumentView* view)
        : QAccessibleWidget(view, QAccessible::Document) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.selectableText = true;
        state.multiLine = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return view()->toPlainText();
        return QAccessibleWidget::text(kind);
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        const QTextCursor cursor = view()->textCursor();
        if (selectionIndex != 0 || !cursor.hasSelection())
            return;
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    }

    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }

    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0)
            return;
        view()->setTextCursor(cursorFor(startOffset, endOffset));
    }

    int cursorPosition() const override { return view()->textCursor().position(); }

    void setCursorPosition(int position) override {
        view()->setTextCursor(cursorFor(position, position));
    }

    QString text(int startOffset, int endOffset) const override {
        if (startOffset > endOffset)
            return {};
        QString text = cursorFor(startOffset, endOffset).selectedText();
        // Paragraph and line breaks are the line ends a reader expects.
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        text.replace(QChar::LineSeparator, QLatin1Char('\n'));
        return text;
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override {
        const QPair<int, int> at = boundaryAt(offset, boundary);
        for (int probe = at.first - 1; probe >= 0; --probe) {
            const QPair<int, int> unit = boundaryAt(probe, boundary);
            if (unit.second <= at.first && unit != at && counts(unit, boundary))
                return textIn(unit, startOffset, endOffset);
        }
        *startOffset = *endOffset = -1;
        return {};
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        const QPair<int, int> at = boundaryAt(offset, boundary);
        // The end of a unit can still belong to it (the break after a paragraph's last line,
        // the blank after a word): the next unit may start further on.
        for (int probe = at.second; probe <= characterCount(); ++probe) {
            const QPair<int, int> unit = boundaryAt(probe, boundary);
            if (unit.first >= at.second && unit != at && counts(unit, boundary))
                return textIn(unit, startOffset, endOffset);
        }
        *startOffset = *endOffset = -1;
        return {};
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        return textIn(boundaryAt(offset, boundary), startOffset, endOffset);
    }

    int characterCount() const override {
        return std::max(0, view()->document()->characterCount() - 1);
    }

    QRect characterRect(int offset) const override {
        if (offset < 0 || offset >= characterCount())
            return {};
        const QTextCursor at = cursorFor(offset, offset);
        const QTextCursor next = cursorFor(offset + 1, offset + 1);
        QRect rect = view()->cursorRect(at);
        const QRect after = view()->cursorRect(next);
        if (after.top() == rect.top() && after.left() > rect.left())
            rect.setRight(after.left() - 1);
        rect.moveTopLeft(view()->viewport()->mapToGlobal(rect.topLeft()));
        return rect;
    }

    int offsetAtPoint(const QPoint& point) const override {
        const QPoint inside = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(inside))
            return -1;
        return view()->cursorForPosition(inside).position();
    }

    void scrollToSubstring(int startIndex, int endIndex) override {
        const QRect first = view()->cursorRect(cursorFor(startIndex, startIndex));
        const QRect last = view()->cursorRect(cursorFor(endIndex, endIndex));
        const QRect shown = view()->viewport()->rect();
        QScrollBar* vertical = view()->verticalScrollBar();
        if (first.top() < shown.top() || last.bottom() > shown.bottom())
            vertical->setValue(vertical->value() + first.top() - shown.top());
        QScrollBar* horizontal = view()->horizontalScrollBar();
        if (first.left() < shown.left() || first.right() > shown.right())
            horizontal->setValue(horizontal->value() + first.left() - shown.left());
    }

    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    DocumentView* view() const { return static_cast<DocumentView*>(widget()); }

    // A cursor over the document, its anchor at `anchor` and its position at `position`,
    // both kept within the text.
    QTextCursor cursorFor(int anchor, int position) const {
        const int last = characterCount();
        QTextCursor cursor(view()->document());
        cursor.setPosition(std::clamp(anchor, 0, last));
        cursor.setPosition(std::clamp(position, 0, last), QTextCursor::KeepAnchor);
        return cursor;
    }

    // The unit of the given kind around `offset`; -2 stands for the caret and -1 for the end.
    QPair<int, int> boundaryAt(int offset, QAccessible::TextBoundaryType boundary) const {
        if (offset == -2)
            offset = cursorPosition();
        else if (offset == -1)
            offset = characterCount();
        offset = std::clamp(offset, 0, characterCount());
        if (boundary == QAccessible::LineBoundary) {
            const QPair<int, int> line = shownLineAt(offset);
            if (line.first >= 0)
                return line;
        }
        return QAccessible::qAccessibleTextBoundaryHelper(cursorFor(offset, offset), boundary);
    }

    // The line as the view shows it, blanks at its end included, so that the lines of a
    // wrapped paragraph make up the whole paragraph; {-1, -1} before the text is laid out.
    QPair<int, int> shownLineAt(int offset) const {
        const QTextBlock block = view()->document()->findBlock(offset);
        const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
        if (!layout || layout->lineCount() == 0)
            return {-1, -1};
        const QTextLine line = layout->lineForTextPosition(offset - block.position());
        if (!line.isValid())
            return {-1, -1};
        const int start = block.position() + line.textStart();
        // The last line ends before the paragraph break.
        const int blockEnd = block.position() + block.length() - 1;
        return {start, std::min(start + line.textLength(), blockEnd)};
    }

    // Empty lines and paragraphs are read as such; an empty word is no word.
    static bool counts(QPair<int, int> unit, QAccessible::TextBoundaryType boundary) {
        return unit.second > unit.first || boundary == QAccessible::LineBoundary ||
               boundary == QAccessible::ParagraphBoundary;
    }

    QString textIn(QPair<int, int> range, int* startOffset, int* endOffset) const {
        *startOffset = range.first;
        *endOffset = range.second;
        return text(range.first, range.second);
    }
};

QAccessibleInterface* documentViewAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("DocumentView") && object && object->isWidgetType())
        return new DocumentViewAccessible(static_cast<DocumentView*>(object));
    return nullptr;
}

} // namespace

DocumentView::DocumentView(QWidget* parent)
    : QTextBrowser(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(documentViewAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
}
