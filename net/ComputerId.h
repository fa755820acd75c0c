#pragma once

#include <QString>

// Identifies this computer in download records: the same text on every run on one machine.
// Derived from the machine id by a keyed hash, so the raw id never leaves the computer and the
// value cannot be matched with what other programs report.
QString computerId();

// The derivation itself, for a given machine id text.
QString computerIdFrom(const QByteArray& machineId);
