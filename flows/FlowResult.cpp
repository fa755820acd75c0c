/*
 * Turns a flow's outcome into the word its log lines use.
 */
#include "FlowResult.h"

QString flowResultName(FlowResult result) {
    switch (result) {
    case FlowResult::Done:
        return QStringLiteral("done");
    case FlowResult::Failed:
        return QStringLiteral("failed");
    case FlowResult::Cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only for a value that is none of the three enumerators, such as one cast from
    // another integer.
    return QStringLiteral("unknown");
}
