#pragma once

#include "core/PromptTypes.h"

#include <QString>

// The two standard prompts (the PromptTypes.h shapes): no parent, so they are application-modal and centred
// on the screen.

// Information icon, OK only; returns when the box is closed.
void noticeBox(const QString& title, const QString& text);

// Question icon, Yes and No, no default button. True only for Yes: No, Escape and the
// close button all refuse.
bool questionBox(const QString& title, const QString& text);

// The same box for a question whose Yes may do harm: No is the default button, so Enter (as well
// as Escape and the close button) keeps things as they are.
bool cautiousQuestionBox(const QString& title, const QString& text);
