/*
 * Defines the lcDevice logging category that the device link code logs under.
 */
#include "device/link/DeviceLogging.h"

Q_LOGGING_CATEGORY(lcDevice, "korvane.device")
