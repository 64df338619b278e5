/* What the units of cardmods share: the export marker for the functions the framework
 * calls by name. Everything else stays hidden. */
#ifndef CARDMODS_CARDMODS_H
#define CARDMODS_CARDMODS_H

#define CARDMODS_EXPORT __attribute__((visibility("default")))

#endif
