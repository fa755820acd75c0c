#pragma once

#include <QLoggingCategory>

// Named below the link's korvane.device: a rule for "korvane.device*" takes both.
Q_DECLARE_LOGGING_CATEGORY(lcHid)
