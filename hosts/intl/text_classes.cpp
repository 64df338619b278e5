// Start-up of the intl text classes, in the order their dependencies ask for.
#include "text_classes.h"

#include "breakiterator_class.h"
#include "breakiterator_iterators.h"
#include "intl_iterator.h"

void intl_register_text_classes(void)
{
    intl_register_IntlIterator_class();
    breakiterator_register_BreakIterator_class();
    breakiterator_register_IntlPartsIterator_class();
    transliterator_register_Transliterator_class();
    resourcebundle_register_class();
}
