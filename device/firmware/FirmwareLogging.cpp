/*
 * Defines lcFirmware, which logs under the name korvane.firmware.
 */
#include "device/firmware/FirmwareLogging.h"

Q_LOGGING_CATEGORY(lcFirmware, "korvane.firmware")
