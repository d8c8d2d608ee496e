// SPDX-License-Identifier: MIT
#include "widgets/documentview.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

namespace {

// Tests what assistive tools get from a DocumentView through its QAccessible interface, and the
// caret they follow. The tests fill a view and reach its text interface through faceOf; walk reads
// that text unit by unit, using the start of one unit as the offset for finding the next. Where
// lines matter, the view is first shown at a fixed size, because line breaks depend on the width
// of the layout.
QAccessibleInterface* faceOf(DocumentView& view) {
    return QAccessible::queryAccessibleInterface(&view);
}

// The units of the given kind from the start of the text on, as a reader walks them.
QStringList walk(QAccessibleTextInterface* text, QAccessible::TextBoundaryType boundary) {
    QStringList units;
    int start = 0;
    int end = 0;
    units << text->textAtOffset(0, boundary, &start, &end);
    // The limit ends the loop even if the interface never reports the end of the text.
    while (units.size() < 1000) {
        // start goes in as the offset and comes back as the start of the unit found. A negative
        // value means there was none, and the text returned with it is dropped.
        const QString next = text->textAfterOffset(start, boundary, &start, &end);
        if (start < 0)
            break;
        units << next;
    }
    return units;
}

} // namespace

class TestDocumentView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readOnlyDocument();
    void unitsInOrder_data();
    void unitsInOrder();
    void wrappedLinesReadWhole();
    void caretMovesByKeyboard();
};

// Assistive tools see a read-only document with the view's whole text.
void TestDocumentView::readOnlyDocument() {
    DocumentView view;
    view.setAccessibleName(QStringLiteral("Help"));
    view.setHtml(QStringLiteral("<h1>Cable</h1><p>Connect the <a href='#x'>cable</a>.</p>"));
    QAccessibleInterface* face = faceOf(view);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::Document);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Help"));
    QVERIFY(face->state().readOnly);
    QVERIFY(face->state().multiLine);
    QAccessibleTextInterface* text = face->textInterface();
    QVERIFY(text);
    // The heading and the paragraph are joined by one newline and the link adds only its text: 5 +
    // 1 + 18 = 24 characters.
    const QString plain = QStringLiteral("Cable\nConnect the cable.");
    QCOMPARE(text->characterCount(), int(plain.size()));
    QCOMPARE(text->text(0, text->characterCount()), plain);
    QCOMPARE(face->text(QAccessible::Value), plain);
}

void TestDocumentView::unitsInOrder_data() {
    QTest::addColumn<int>("boundary");
    QTest::addColumn<QStringList>("units");
    QTest::newRow("paragraphs") << int(QAccessible::ParagraphBoundary)
                                << QStringList{QStringLiteral("One two."),
                                               QStringLiteral("Three.")};
    // At the width of 600 set in unitsInOrder each paragraph fits on one line, so lines and
    // paragraphs agree.
    QTest::newRow("lines") << int(QAccessible::LineBoundary)
                           << QStringList{QStringLiteral("One two."), QStringLiteral("Three.")};
    // A full stop is a unit of its own, and spaces belong to no unit.
    QTest::newRow("words") << int(QAccessible::WordBoundary)
                           << QStringList{QStringLiteral("One"), QStringLiteral("two"),
                                          QStringLiteral("."), QStringLiteral("Three"),
                                          QStringLiteral(".")};
}

// Reading on from unit to unit reaches every one once, in order.
void TestDocumentView::unitsInOrder() {
    QFETCH(int, boundary);
    QFETCH(QStringList, units);
    DocumentView view;
    view.resize(600, 300);
    view.setHtml(QStringLiteral("<p>One two.</p><p>Three.</p>"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QAccessibleTextInterface* text = faceOf(view)->textInterface();
    const QStringList read = walk(text, QAccessible::TextBoundaryType(boundary));
    QCOMPARE(read, units);

    // Back from the last unit to the one before it.
    const auto kind = QAccessible::TextBoundaryType(boundary);
    int start = 0;
    int end = 0;
    // The text has 15 characters, so this asks at offset 14, the last full stop. The call also
    // sets start, which the next line needs: for words it leads back from 14 to "Three".
    QCOMPARE(text->textAtOffset(text->characterCount() - 1, kind, &start, &end), units.last());
    QCOMPARE(text->textBeforeOffset(start, kind, &start, &end), units.at(units.size() - 2));
}

// A paragraph wrapped over several lines is read line by line, and the lines make up the
// whole paragraph.
void TestDocumentView::wrappedLinesReadWhole() {
    const QString paragraph = QStringLiteral(
        "Connect the cable to the unit before you switch it on, then wait for the ready lamp.");
    DocumentView view;
    view.resize(160, 400);
    view.setPlainText(paragraph);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QStringList lines = walk(faceOf(view)->textInterface(), QAccessible::LineBoundary);
    QVERIFY2(lines.size() > 2, qPrintable(lines.join(QLatin1Char('|'))));
    // Joined with nothing in between, so each line has to keep the space at which it was broken.
    QCOMPARE(lines.join(QString()), paragraph);
}

// The arrow keys move a caret through the text, which assistive tools follow.
void TestDocumentView::caretMovesByKeyboard() {
    DocumentView view;
    view.resize(600, 300);
    view.setHtml(QStringLiteral("<p>First line</p><p>Second line</p>"));
    view.show();
    // The view gets the keyboard focus only once its window is active.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.setFocus();
    QAccessibleTextInterface* text = faceOf(view)->textInterface();
    QCOMPARE(text->cursorPosition(), 0);
    QTest::keyClick(&view, Qt::Key_Down);
    int start = 0;
    int end = 0;
    // Sets start to 11, the offset of the second line: 10 characters and a separator come before
    // it.
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
             QStringLiteral("Second line"));
    QTest::keyClick(&view, Qt::Key_Right, Qt::ControlModifier);
    // Ctrl+Right goes to the next word, past "Second" and its space: 6 + 1 = 7.
    QCOMPARE(text->cursorPosition(), start + 7);

    text->setCursorPosition(3);
    // A change made through the interface has to reach the view's own cursor.
    QCOMPARE(view.textCursor().position(), 3);
    text->setSelection(0, 0, 5);
    QCOMPARE(view.textCursor().selectedText(), QStringLiteral("First"));
}

QTEST_MAIN(TestDocumentView)
#include "tst_documentview.moc"
