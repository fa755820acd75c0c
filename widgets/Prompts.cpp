/*
 * Thin wrappers over the static QMessageBox helpers, passing a null parent and fixed button sets.
 */
#include "Prompts.h"

#include <QMessageBox>

void noticeBox(const QString& title, const QString& text) {
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

bool questionBox(const QString& title, const QString& text) {
    return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton) == QMessageBox::Yes;
}

bool cautiousQuestionBox(const QString& title, const QString& text) {
    // The only difference from questionBox is that No is passed as the default button.
    return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}
