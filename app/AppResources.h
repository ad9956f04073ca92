#pragma once
// The window artwork is compiled into a static library; its registration
// has to be pulled in by name, once, before the first icon is loaded.
void initAppResources();
