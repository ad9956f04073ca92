#pragma once
// Decodes the sensor part of each ping frame into SenorData and computes the
// synchronised ping time. Runs on its processing hub's thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>

#include "SenorData.h"
#include "TimeOfDay.h"

class ProcessSenorData : public QObject
{
    Q_OBJECT
public:
    explicit ProcessSenorData(QObject* parent = nullptr);
    ~ProcessSenorData() override;

    // The sensor record handed to the exporter, the ping decoder and the window.
    SenorData* senorData() { return &senorData_; }
    bool zdaSeen() const;
    // Synchronised time of the latest ping; invalid until known.
    TimeOfDay pingTime() const;

    // Written by the user-interface thread, read at the next ping.
    std::atomic<int> timeOffsetMs{0};
    std::atomic<int> checkMode{0}; // 0 none, 1 attitude, 2 velocity, 3 GGA, 4 ZDA, 5 heading

public Q_SLOTS:
    void ReceiveSenorData(QByteArray* senorBytes, int sonar_PPS_Cnt, int sonar_Millisecond);
    TimeOfDay SymTime(int PPS_cnt, int millisecond);

Q_SIGNALS:
    void SendSenorToCheck(QString a);
    void SendTBMessage(QByteArray message);

private:
    SenorData senorData_;
    TimeOfDay pingTime_;
};
