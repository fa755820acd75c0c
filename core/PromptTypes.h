#pragma once

#include <QString>

#include <functional>

// The two standard prompts as the layers below the widgets are handed them: the widgets' boxes
// (widgets/Prompts.h) in the program, a recorder in a test. A question is true only for Yes; a
// notice returns once it has been closed.
using QuestionFunc = std::function<bool(const QString& title, const QString& text)>;
using NoticeFunc = std::function<void(const QString& title, const QString& text)>;
