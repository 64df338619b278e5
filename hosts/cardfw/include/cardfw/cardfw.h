/* Everything a card module sees of the card framework. */
#ifndef CARDFW_CARDFW_H
#define CARDFW_CARDFW_H

#include "cardfw/apdu.h"
#include "cardfw/asn1.h"
#include "cardfw/card.h"
#include "cardfw/cardctl.h"
#include "cardfw/context.h"
#include "cardfw/cwa.h"
#include "cardfw/errors.h"
#include "cardfw/log.h"
#include "cardfw/path.h"
#include "cardfw/pkcs15.h"
#include "cardfw/pkcs15init.h"
#include "cardfw/sc-hsm.h"
#include "cardfw/sm.h"
#include "cardfw/types.h"

#endif
