#pragma once
// UDP export of each processed ping and each new sensor record to a program
// on the same computer (127.0.0.1). Called directly on its hub's thread.
// Datagram: "ZL", int32 payload length P, payload (first byte = type), XOR of
// the payload bytes, CR LF.

#include <zelph/ZelphAbi.h>

#include <QByteArray>
#include <QDate>
#include <QTime>
#include <QUdpSocket>
#include <atomic>

#include "PingRecords.h"

class SenorData;
struct SenorLists;

class ExportData : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 1998;
    explicit ExportData(quint16 port = kDefaultPort, QObject* parent = nullptr);

    // Written by the window (SetManulVel, roll-stabilisation switch).
    std::atomic<float> manualSoundVelocity { 1500.0f };
    std::atomic<quint8> rollFlag { 0 }; // 1 when roll stabilisation is off

    // Any thread: beams per ping in the synchronised datagram (256, 128 or 64).
    void setBeamCount(int n) { beamCount_.store(quint16(n)); }
    int beamCount() const { return beamCount_.load(); }

    void setPort(quint16 port) { port_.store(port); }
    quint16 port() const { return port_.load(); }

    // Frames a payload: "ZL", P, payload, XOR, CR LF.
    static QByteArray frameDatagram(const QByteArray& payload);

public Q_SLOTS:
    void UdpData(BottomCalculationResult* result, SenorData* senorData, PingData* ping, bool autovel);
    void UdpSynData(BottomCalculationResult* result, SenorData* senorData, PingData* ping, bool autovel);
    void UdpPoseData(SenorData* senorData);
    void UdpHeadingData(SenorData* senorData);
    void UdpGGAData(SenorData* senorData);
    void UpdSnippetData(BottomCalculationResult* result, PingData* ping, SenorData* senorData);
    QByteArray UpdTimeData(QDate date, QTime time);

private:
    void send(const QByteArray& payload);
    // Date of element 0 of zdaList, moved to the adjacent day when `time`
    // lies on the other side of midnight.
    QDate exportDate(const SenorLists& l, const QTime& time) const;

    QUdpSocket* socket_ = nullptr;
    std::atomic<quint16> port_ { kDefaultPort };
    std::atomic<quint16> beamCount_ { 256 };
};
