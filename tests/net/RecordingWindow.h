/*
 * Records each MainWindowPort call as a string in calls, in the order made, and keeps the last
 * value each call passed. device() builds the report the client is given from the three settable
 * fields.
 */
#pragma once

#include "core/AppContext.h"
#include "core/MainWindowPort.h"

#include <QStringList>

// Stands in for the main window: records every call in order, answers with set values.
class RecordingWindow : public MainWindowPort {
public:
    QStringList calls;
    QList<int> states;
    QString notes;
    QString firmwarePath;
    bool softwareUpdating = false;

    // Tests change these before calling device(), which reads them at that moment.
    QString modelName = QStringLiteral("DSP-100");
    QString deviceVersion = QStringLiteral("DSP100A-1.2.3");
    QString serialNumber = QStringLiteral("SN0001");

    void SetUIState(int state) override {
        states << state;
        calls << QStringLiteral("SetUIState(%1)").arg(state);
    }
    void setFirmwareNotes(const QString& text) override {
        notes = text;
        calls << QStringLiteral("setFirmwareNotes");
    }
    void setSoftwareUpdating(bool updating) override {
        softwareUpdating = updating;
        // Spelled out as true or false so tests can compare whole strings such as
        // "setSoftwareUpdating(true)".
        calls << QStringLiteral("setSoftwareUpdating(%1)").arg(updating ? "true" : "false");
    }
    void AutoConnectDevice(bool delayed) override {
        calls << QStringLiteral("AutoConnectDevice(%1)").arg(delayed ? "true" : "false");
    }
    void StartFirmwareUpdate(const QString& path) override {
        firmwarePath = path;
        calls << QStringLiteral("StartFirmwareUpdate");
    }
    // The device as the window hands it to the client.
    DeviceReport device() const { return {modelName, deviceVersion, serialNumber}; }
};
