// Wine's packet layout header, to go with the wintab.h beside it.
#include "/usr/include/wine/wine/windows/pktdef.h"
