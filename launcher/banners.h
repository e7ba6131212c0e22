// The lines a disclosure prints before and after each text it shows: part of
// the launcher's fixed output, which readers of a disclosure split it on.
#ifndef BINDLET_LAUNCHER_BANNERS_H
#define BINDLET_LAUNCHER_BANNERS_H

#define BINDLET_BANNER_FIRST "--------------- Original program follows ---------------\n"
#define BINDLET_BANNER_LAST "--------------- End of Original program ----------------\n"

#endif
