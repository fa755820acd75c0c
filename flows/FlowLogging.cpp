/*
 * Defines the logging category that the flows' log lines are filed under.
 */
#include "flows/FlowLogging.h"

Q_LOGGING_CATEGORY(lcFlows, "korvane.flows")
