// The runtime engine's interface as the intl units use it, in one place.
#pragma once

#include <php.h>
#include <zend_exceptions.h>
#include <zend_interfaces.h>
