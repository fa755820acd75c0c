/*
 * Drives the modal message boxes from Prompts.h through answerNextBox, which polls from the event
 * loop until a modal box is open and then answers it, so the prompt under test can block in its
 * own loop and still return. Each case queues its answer before calling the prompt, then checks
 * the returned choice or the form the box had: its standard buttons, icon, missing parent, title
 * and text. The cautious question is expected to treat both Enter and Escape as a refusal.
 */
#include "widgets/Prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
// Answers the next box that opens, the way a person would.
void answerNextBox(std::function<void(QMessageBox*)> answer) {
    // The zero-delay timer fires once the prompt's own modal loop is running; if no modal
    // QMessageBox is up yet, it queues itself again, so it polls until the box appears.
    QTimer::singleShot(0, [answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(answer);
            return;
        }
        answer(box);
    });
}
} // namespace

class TestPrompts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void questionAnswers_data();
    void questionAnswers();
    void questionBoxForm();
    void noticeBoxForm();
    void cautiousQuestion_data();
    void cautiousQuestion();
};

void TestPrompts::questionAnswers_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Yes") << "yes" << true;
    QTest::newRow("No") << "no" << false;
    QTest::newRow("Escape") << "escape" << false;
    // Escape and closing the window are both expected to return false, like No.
    QTest::newRow("close button") << "close" << false;
}

void TestPrompts::questionAnswers() {
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    answerNextBox([answer](QMessageBox* box) {
        if (answer == QLatin1String("yes"))
            box->button(QMessageBox::Yes)->click();
        else if (answer == QLatin1String("no"))
            box->button(QMessageBox::No)->click();
        else if (answer == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    QCOMPARE(questionBox(QStringLiteral("t"), QStringLiteral("q")), accepted);
}

void TestPrompts::questionBoxForm() {
    QMessageBox::StandardButtons buttons;
    // Starts as a non-null value, so the later QVERIFY(!parent) passes only if the box really
    // reports no parent.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    answerNextBox([&](QMessageBox* box) {
        buttons = box->standardButtons();
        parent = box->parentWidget();
        icon = box->icon();
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::No)->click();
    });
    // The result is ignored; the lambda writes through its references to the locals before
    // questionBox returns.
    questionBox(QStringLiteral("标题"), QStringLiteral("内容"));
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(icon, QMessageBox::Question);
    QVERIFY(!parent);
    QCOMPARE(title, QStringLiteral("标题"));
    QCOMPARE(text, QStringLiteral("内容"));
}

void TestPrompts::noticeBoxForm() {
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    answerNextBox([&](QMessageBox* box) {
        buttons = box->standardButtons();
        icon = box->icon();
        parent = box->parentWidget();
        // Return presses the default button, and Ok is the only button this box has.
        QTest::keyClick(box, Qt::Key_Return);
    });
    noticeBox(QStringLiteral("提示"), QStringLiteral("x"));
    // The single Ok is wrapped as StandardButtons so that both sides of the comparison have the
    // same type.
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(icon, QMessageBox::Information);
    QVERIFY(!parent);
}

// A question whose Yes may do harm: the same form, with No as the default, so Enter refuses.
void TestPrompts::cautiousQuestion_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Enter") << "enter" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("Yes") << "yes" << true;
}

void TestPrompts::cautiousQuestion() {
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answerNextBox([&](QMessageBox* box) {
        buttons = box->standardButtons();
        icon = box->icon();
        if (answer == QLatin1String("yes"))
            box->button(QMessageBox::Yes)->click();
        else
            QTest::keyClick(box, answer == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Escape);
    });
    QCOMPARE(cautiousQuestionBox(QStringLiteral("t"), QStringLiteral("q")), accepted);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(icon, QMessageBox::Question);
}

QTEST_MAIN(TestPrompts)
#include "tst_prompts.moc"
