/*
 * Defines lcHid, the category the Linux handle writes its warnings to.
 */
#include "device/hid/HidLogging.h"

Q_LOGGING_CATEGORY(lcHid, "korvane.device.hid")
