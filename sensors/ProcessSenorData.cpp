// Placeholder bodies until the decoder lands.
#include "ProcessSenorData.h"

ProcessSenorData::ProcessSenorData(QObject* parent) : QObject(parent) {}
ProcessSenorData::~ProcessSenorData() = default;

bool ProcessSenorData::zdaSeen() const
{
    return senorData_.read([](const SenorLists& l) { return l.presence.zdaSeen; });
}

TimeOfDay ProcessSenorData::pingTime() const
{
    return pingTime_;
}

void ProcessSenorData::ReceiveSenorData(QByteArray*, int, int) {}

TimeOfDay ProcessSenorData::SymTime(int, int)
{
    return TimeOfDay();
}
