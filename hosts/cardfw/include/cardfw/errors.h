/* Result codes of the card framework: 0 is success, every failure a negative code whose
 * text sc_strerror gives. The texts are fixed because logs quote them. */
#ifndef CARDFW_ERRORS_H
#define CARDFW_ERRORS_H

#include "cardfw/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SC_SUCCESS 0

#define SC_ERR_CARD_COMMAND_FAILED -1200
#define SC_ERR_FILE_NOT_FOUND -1201
#define SC_ERR_DATA_TOO_LONG -1206
#define SC_ERR_CARD_NOT_SUPPORTED -1210
#define SC_ERR_INCORRECT_DATA -1213
#define SC_ERR_PIN_INCORRECT -1214
#define SC_ERR_FILE_EXISTS -1215
#define SC_ERR_NO_ROOM -1217

#define SC_ERR_INVALID_ARGUMENTS -1300
#define SC_ERR_BUFFER_TOO_SMALL -1303
#define SC_ERR_INVALID_DATA -1305

#define SC_ERR_INTERNAL -1400
#define SC_ERR_END_OF_CONTENTS -1403
#define SC_ERR_OUT_OF_MEMORY -1404
#define SC_ERR_FULL -1405
#define SC_ERR_WRONG_KIND -1406
#define SC_ERR_OBJECT_NOT_FOUND -1407
#define SC_ERR_NOT_SUPPORTED -1408
#define SC_ERR_WRONG_CARD -1413
#define SC_ERR_CLASS_NOT_SUPPORTED -1416

#define SC_ERR_UNUSABLE_SIZE -1510

#define SC_ERR_SM -1600
#define SC_ERR_SM_ENCRYPT_FAILED -1601
#define SC_ERR_SM_LEVEL_NOT_SUPPORTED -1602
#define SC_ERR_SM_KEYS_NOT_DERIVED -1603
#define SC_ERR_SM_NO_SESSION_KEY -1604
#define SC_ERR_SM_AUTH_FAILED -1606
#define SC_ERR_SM_RAND_FAILED -1607

#define SC_ERR_CRYPTO_LIBRARY -1900

/* Static text; never freed by the caller. Unknown codes get a generic text. */
CARDFW_API const char *sc_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
