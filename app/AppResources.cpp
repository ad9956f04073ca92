/*
 * Registers the sonarconsole resources on the first call; later calls do nothing.
 */
#include "AppResources.h"

#include <QtGlobal>

static void registerResources()
{
    Q_INIT_RESOURCE(sonarconsole);
}

void initAppResources()
{
    static const bool done = (registerResources(), true);
    Q_UNUSED(done);
}
