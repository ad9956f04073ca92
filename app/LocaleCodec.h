#pragma once
// The codec of the program's 8-bit text, which is also how file names reach
// the system: GB2312 on the operator's Windows PC (the system's code page
// there), UTF-8 elsewhere, where file names are UTF-8 whatever the locale.
// Every part that sets it uses this one choice.

void applyLocaleCodec();
