/* Exception signalling: one pending exception per thread, as a number with its message and
 * cause, which the embedder inspects and clears. */
#include "internal.h"

#include <string>

namespace
{

struct pending_exception {
    int number = -1;
    std::string message;
    Object *cause = nullptr;
};

thread_local pending_exception pending;

} // namespace

void signalChainedExceptionEnum(int number, char *message, Object *cause)
{
    pending.number = number;
    pending.message = message ? message : "";
    pending.cause = cause;
}

int exceptionOccurred(void)
{
    return pending.number;
}

const char *exceptionMessage(void)
{
    return pending.number < 0 ? nullptr : pending.message.c_str();
}

Object *exceptionCause(void)
{
    return pending.cause;
}

void clearException(void)
{
    pending = pending_exception{};
}
