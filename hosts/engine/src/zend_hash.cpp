// Ordered hash tables: buckets in insertion order with a chained index in front of
// them. Deleting leaves an empty slot; holes are squeezed out only when the table grows
// and no registered walk position holds it, so walks may delete as they go.
#include "zend_API.h"

#include <vector>

namespace
{

bool is_persistent(const HashTable *ht)
{
    return (ht->u.flags & HASH_FLAG_PERSISTENT) != 0;
}

uint32_t *hash_slots(const HashTable *ht)
{
    return reinterpret_cast<uint32_t *>(ht->arData) - ht->nTableSize;
}

uint32_t round_size(uint32_t n)
{
    uint32_t size = HT_MIN_SIZE;
    while (size < n && size < 0x40000000u) {
        size <<= 1;
    }
    return size;
}

void allocate_storage(HashTable *ht, uint32_t size)
{
    size_t bytes = size * (sizeof(uint32_t) + sizeof(Bucket));
    auto *mem = static_cast<char *>(pemalloc(bytes, is_persistent(ht)));
    ht->nTableSize = size;
    ht->nTableMask = size - 1;
    ht->arData = reinterpret_cast<Bucket *>(mem + size * sizeof(uint32_t));
    memset(hash_slots(ht), 0xff, size * sizeof(uint32_t));
    ht->u.flags |= HASH_FLAG_INITIALIZED;
}

void free_storage(HashTable *ht)
{
    if (ht->u.flags & HASH_FLAG_INITIALIZED) {
        pefree(hash_slots(ht), is_persistent(ht));
    }
    ht->arData = nullptr;
    ht->u.flags &= ~HASH_FLAG_INITIALIZED;
}

zend_ulong bucket_hash(const Bucket *p)
{
    return p->key ? ZSTR_H(p->key) : p->h;
}

void link_bucket(HashTable *ht, uint32_t idx)
{
    Bucket *p = ht->arData + idx;
    uint32_t *slot = hash_slots(ht) + (bucket_hash(p) & ht->nTableMask);
    Z_NEXT(p->val) = *slot;
    *slot = idx;
}

void reindex(HashTable *ht)
{
    memset(hash_slots(ht), 0xff, ht->nTableSize * sizeof(uint32_t));
    for (uint32_t i = 0; i < ht->nNumUsed; i++) {
        if (Z_TYPE(ht->arData[i].val) != IS_UNDEF) {
            link_bucket(ht, i);
        }
    }
}

void recheck_packed(HashTable *ht)
{
    for (uint32_t i = 0; i < ht->nNumUsed; i++) {
        const Bucket *p = ht->arData + i;
        if (p->key || p->h != i) {
            ht->u.flags &= ~HASH_FLAG_PACKED;
            return;
        }
    }
    ht->u.flags |= HASH_FLAG_PACKED;
}

// Moves the live buckets to the front, keeping their order and the internal pointer.
void squeeze(HashTable *ht)
{
    uint32_t j = 0;
    uint32_t new_pointer = HT_INVALID_IDX;
    for (uint32_t i = 0; i < ht->nNumUsed; i++) {
        if (Z_TYPE(ht->arData[i].val) == IS_UNDEF) {
            continue;
        }
        if (i == ht->nInternalPointer) {
            new_pointer = j;
        }
        if (i != j) {
            ht->arData[j] = ht->arData[i];
        }
        j++;
    }
    if (ht->nInternalPointer != HT_INVALID_IDX && new_pointer == HT_INVALID_IDX) {
        new_pointer = j < ht->nNumOfElements ? j : HT_INVALID_IDX;
    }
    ht->nInternalPointer = new_pointer;
    ht->nNumUsed = j;
    recheck_packed(ht);
}

void grow(HashTable *ht)
{
    if (ht->nNumUsed > ht->nNumOfElements + (ht->nNumOfElements >> 5) && ht->u.v.nIteratorsCount == 0) {
        squeeze(ht);
        reindex(ht);
        return;
    }
    Bucket *old = ht->arData;
    uint32_t *old_slots = hash_slots(ht);
    uint32_t used = ht->nNumUsed;
    allocate_storage(ht, ht->nTableSize * 2);
    memcpy(ht->arData, old, used * sizeof(Bucket));
    pefree(old_slots, is_persistent(ht));
    reindex(ht);
}

void ensure_storage(HashTable *ht)
{
    if (!(ht->u.flags & HASH_FLAG_INITIALIZED)) {
        allocate_storage(ht, ht->nTableSize ? ht->nTableSize : HT_MIN_SIZE);
    } else if (ht->nNumUsed >= ht->nTableSize) {
        grow(ht);
    }
}

Bucket *find_str(const HashTable *ht, const char *key, size_t len, zend_ulong h)
{
    if (!(ht->u.flags & HASH_FLAG_INITIALIZED)) {
        return nullptr;
    }
    uint32_t idx = hash_slots(ht)[h & ht->nTableMask];
    while (idx != HT_INVALID_IDX) {
        Bucket *p = ht->arData + idx;
        if (p->key && ZSTR_H(p->key) == h && ZSTR_LEN(p->key) == len && !memcmp(ZSTR_VAL(p->key), key, len)) {
            return p;
        }
        idx = Z_NEXT(p->val);
    }
    return nullptr;
}

Bucket *find_index(const HashTable *ht, zend_ulong h)
{
    if (!(ht->u.flags & HASH_FLAG_INITIALIZED)) {
        return nullptr;
    }
    uint32_t idx = hash_slots(ht)[h & ht->nTableMask];
    while (idx != HT_INVALID_IDX) {
        Bucket *p = ht->arData + idx;
        if (!p->key && p->h == h) {
            return p;
        }
        idx = Z_NEXT(p->val);
    }
    return nullptr;
}

Bucket *append_bucket(HashTable *ht, zend_string *key, zend_ulong h, zval *pData)
{
    ensure_storage(ht);
    uint32_t idx = ht->nNumUsed++;
    Bucket *p = ht->arData + idx;
    p->key = key;
    p->h = key ? zend_string_hash_val(key) : h;
    ZVAL_COPY_VALUE(&p->val, pData);
    link_bucket(ht, idx);
    ht->nNumOfElements++;
    if (key || h != idx) {
        ht->u.flags &= ~HASH_FLAG_PACKED;
    }
    if (!key && static_cast<zend_long>(h) >= ht->nNextFreeElement) {
        ht->nNextFreeElement =
            static_cast<zend_long>(h) < ZEND_LONG_MAX ? static_cast<zend_long>(h) + 1 : ZEND_LONG_MAX;
    }
    if (ht->nInternalPointer == HT_INVALID_IDX) {
        ht->nInternalPointer = idx;
    }
    return p;
}

zval *update_existing(HashTable *ht, Bucket *p, zval *pData, uint32_t flag)
{
    zval *data = &p->val;
    if (flag & HASH_ADD) {
        if (!(flag & HASH_UPDATE_INDIRECT) || Z_TYPE_P(data) != IS_INDIRECT) {
            return nullptr;
        }
        data = Z_INDIRECT_P(data);
        if (Z_TYPE_P(data) != IS_UNDEF) {
            return nullptr;
        }
    } else if ((flag & HASH_UPDATE_INDIRECT) && Z_TYPE_P(data) == IS_INDIRECT) {
        data = Z_INDIRECT_P(data);
    }
    if (ht->pDestructor && Z_TYPE_P(data) != IS_UNDEF) {
        zval old;
        ZVAL_COPY_VALUE(&old, data);
        ZVAL_COPY_VALUE(data, pData);
        ht->pDestructor(&old);
    } else {
        ZVAL_COPY_VALUE(data, pData);
    }
    return data;
}

zend_string *key_for_table(const HashTable *ht, const char *str, size_t len)
{
    zend_string *key = zend_string_init(str, len, is_persistent(ht));
    zend_string_hash_val(key);
    return key;
}

void unlink_bucket(HashTable *ht, uint32_t idx)
{
    Bucket *p = ht->arData + idx;
    uint32_t *slot = hash_slots(ht) + (bucket_hash(p) & ht->nTableMask);
    if (*slot == idx) {
        *slot = Z_NEXT(p->val);
        return;
    }
    uint32_t i = *slot;
    while (i != HT_INVALID_IDX) {
        Bucket *q = ht->arData + i;
        if (Z_NEXT(q->val) == idx) {
            Z_NEXT(q->val) = Z_NEXT(p->val);
            return;
        }
        i = Z_NEXT(q->val);
    }
}

uint32_t next_valid(const HashTable *ht, uint32_t pos)
{
    while (pos < ht->nNumUsed && Z_TYPE(ht->arData[pos].val) == IS_UNDEF) {
        pos++;
    }
    return pos < ht->nNumUsed ? pos : HT_INVALID_IDX;
}

struct hash_iterator {
    HashTable *ht;
    HashPosition pos;
};
// Callers hold indexes into this vector, so single entries are freed in place and never erased.
std::vector<hash_iterator> hash_iterators;

// Deletes the bucket a lookup found; FAILURE where it found none.
int delete_found(HashTable *ht, Bucket *p)
{
    if (!p) {
        return FAILURE;
    }
    zend_hash_del_bucket(ht, p);
    return SUCCESS;
}

// Visits each live element in order; the callback's answer may remove it or end the walk.
template <typename Apply> void apply_each(HashTable *ht, Apply apply)
{
    for (uint32_t i = 0; i < ht->nNumUsed; i++) {
        Bucket *p = ht->arData + i;
        if (Z_TYPE(p->val) == IS_UNDEF) {
            continue;
        }
        int result = apply(&p->val);
        if (result & ZEND_HASH_APPLY_REMOVE) {
            zend_hash_del_bucket(ht, p);
        }
        if (result & ZEND_HASH_APPLY_STOP) {
            break;
        }
    }
}

} // namespace

extern "C" {

ZEND_API void _zend_hash_init_ex(HashTable *ht, uint32_t nSize, dtor_func_t pDestructor, zend_bool persistent,
                                 zend_bool bApplyProtection)
{
    GC_REFCOUNT(ht) = 1;
    GC_TYPE_INFO(ht) = IS_ARRAY;
    ht->u.flags = HASH_FLAG_PACKED | HASH_FLAG_STATIC_KEYS | (persistent ? HASH_FLAG_PERSISTENT : 0) |
                  (bApplyProtection ? HASH_FLAG_APPLY_PROTECTION : 0);
    ht->nTableSize = round_size(nSize);
    ht->nTableMask = ht->nTableSize - 1;
    ht->arData = nullptr;
    ht->nNumUsed = 0;
    ht->nNumOfElements = 0;
    ht->nInternalPointer = HT_INVALID_IDX;
    ht->nNextFreeElement = 0;
    ht->pDestructor = pDestructor;
}

ZEND_API void _zend_hash_init(HashTable *ht, uint32_t nSize, dtor_func_t pDestructor, zend_bool persistent)
{
    _zend_hash_init_ex(ht, nSize, pDestructor, persistent, 1);
}

ZEND_API void zend_hash_destroy(HashTable *ht)
{
    if (ht->u.flags & HASH_FLAG_INITIALIZED) {
        for (uint32_t i = 0; i < ht->nNumUsed; i++) {
            Bucket *p = ht->arData + i;
            if (Z_TYPE(p->val) == IS_UNDEF) {
                continue;
            }
            if (ht->pDestructor) {
                ht->pDestructor(&p->val);
            }
            if (p->key) {
                zend_string_release(p->key);
            }
        }
    }
    free_storage(ht);
    ht->nNumUsed = 0;
    ht->nNumOfElements = 0;
}

ZEND_API void zend_array_destroy(HashTable *ht)
{
    zend_hash_destroy(ht);
    efree(ht);
}

ZEND_API HashTable *_zend_new_array(uint32_t size)
{
    auto *ht = static_cast<HashTable *>(emalloc(sizeof(HashTable)));
    _zend_hash_init(ht, size, ZVAL_PTR_DTOR, 0);
    return ht;
}

ZEND_API HashTable *zend_array_dup(HashTable *source)
{
    HashTable *target = _zend_new_array(source->nNumOfElements);
    target->u.flags =
        (target->u.flags & ~HASH_FLAG_APPLY_PROTECTION) | (source->u.flags & HASH_FLAG_APPLY_PROTECTION);
    for (uint32_t i = 0; i < source->nNumUsed; i++) {
        Bucket *p = source->arData + i;
        zval *data = &p->val;
        if (Z_TYPE_P(data) == IS_INDIRECT) {
            data = Z_INDIRECT_P(data);
        }
        if (Z_TYPE_P(data) == IS_UNDEF) {
            continue;
        }
        // A reference nobody else holds is a plain value for the copy.
        if (Z_ISREF_P(data) && Z_REFCOUNT_P(data) == 1 &&
            (Z_TYPE_P(Z_REFVAL_P(data)) != IS_ARRAY || Z_ARRVAL_P(Z_REFVAL_P(data)) != source)) {
            data = Z_REFVAL_P(data);
        }
        zval copy{};
        ZVAL_COPY(&copy, data);
        if (i == source->nInternalPointer) {
            target->nInternalPointer = target->nNumUsed;
        }
        append_bucket(target, p->key ? zend_string_copy(p->key) : nullptr, p->h, &copy);
    }
    if (source->nInternalPointer == HT_INVALID_IDX && target->nNumUsed) {
        target->nInternalPointer = HT_INVALID_IDX;
    }
    target->nNextFreeElement = source->nNextFreeElement;
    return target;
}

ZEND_API void zend_hash_copy(HashTable *target, HashTable *source, copy_ctor_func_t pCopyConstructor)
{
    for (uint32_t i = 0; i < source->nNumUsed; i++) {
        Bucket *p = source->arData + i;
        zval *data = &p->val;
        if (Z_TYPE_P(data) == IS_INDIRECT) {
            data = Z_INDIRECT_P(data);
        }
        if (Z_TYPE_P(data) == IS_UNDEF) {
            continue;
        }
        zval *new_entry =
            p->key ? zend_hash_update(target, p->key, data) : zend_hash_index_update(target, p->h, data);
        if (pCopyConstructor) {
            pCopyConstructor(new_entry);
        }
    }
}

zval *zend_hash_add_or_update(HashTable *ht, zend_string *key, zval *pData, uint32_t flag)
{
    zend_string_hash_val(key);
    Bucket *p = find_str(ht, ZSTR_VAL(key), ZSTR_LEN(key), ZSTR_H(key));
    if (p) {
        return update_existing(ht, p, pData, flag);
    }
    if (is_persistent(ht) && !ZSTR_IS_INTERNED(key)) {
        key = zend_string_init(ZSTR_VAL(key), ZSTR_LEN(key), 1);
        zend_string_hash_val(key);
    } else {
        zend_string_addref(key);
    }
    return &append_bucket(ht, key, 0, pData)->val;
}

zval *zend_hash_update(HashTable *ht, zend_string *key, zval *pData)
{
    return zend_hash_add_or_update(ht, key, pData, HASH_UPDATE);
}
// Writes through an indirect slot to the variable behind it, where zend_hash_update would
// overwrite the slot.
zval *zend_hash_update_ind(HashTable *ht, zend_string *key, zval *pData)
{
    return zend_hash_add_or_update(ht, key, pData, HASH_UPDATE | HASH_UPDATE_INDIRECT);
}
zval *zend_hash_add(HashTable *ht, zend_string *key, zval *pData)
{
    return zend_hash_add_or_update(ht, key, pData, HASH_ADD);
}

zval *zend_hash_str_add_or_update(HashTable *ht, const char *str, size_t len, zval *pData, uint32_t flag)
{
    zend_ulong h = zend_hash_func(str, len);
    Bucket *p = find_str(ht, str, len, h);
    if (p) {
        return update_existing(ht, p, pData, flag);
    }
    return &append_bucket(ht, key_for_table(ht, str, len), 0, pData)->val;
}

ZEND_API zval *zend_hash_str_update(HashTable *ht, const char *str, size_t len, zval *pData)
{
    return zend_hash_str_add_or_update(ht, str, len, pData, HASH_UPDATE);
}

zval *zend_hash_index_add_or_update(HashTable *ht, zend_ulong h, zval *pData, uint32_t flag)
{
    if (flag & HASH_ADD_NEXT) {
        h = static_cast<zend_ulong>(ht->nNextFreeElement);
    }
    Bucket *p = find_index(ht, h);
    if (p) {
        return update_existing(ht, p, pData, flag & ~HASH_ADD_NEXT);
    }
    return &append_bucket(ht, nullptr, h, pData)->val;
}

zval *zend_hash_index_add(HashTable *ht, zend_ulong h, zval *pData)
{
    return zend_hash_index_add_or_update(ht, h, pData, HASH_ADD);
}
ZEND_API zval *zend_hash_index_update(HashTable *ht, zend_ulong h, zval *pData)
{
    return zend_hash_index_add_or_update(ht, h, pData, HASH_UPDATE);
}
ZEND_API zval *zend_hash_next_index_insert(HashTable *ht, zval *pData)
{
    return zend_hash_index_add_or_update(ht, 0, pData, HASH_ADD | HASH_ADD_NEXT);
}

void zend_hash_del_bucket(HashTable *ht, Bucket *p)
{
    uint32_t idx = static_cast<uint32_t>(p - ht->arData);
    unlink_bucket(ht, idx);
    ht->nNumOfElements--;
    zval old;
    ZVAL_COPY_VALUE(&old, &p->val);
    ZVAL_UNDEF(&p->val);
    if (ht->nInternalPointer == idx) {
        ht->nInternalPointer = next_valid(ht, idx + 1);
    }
    if (ht->nNumUsed - 1 == idx && ht->u.v.nIteratorsCount == 0) {
        do {
            ht->nNumUsed--;
        } while (ht->nNumUsed > 0 && Z_TYPE(ht->arData[ht->nNumUsed - 1].val) == IS_UNDEF);
    }
    zend_string *key = p->key;
    p->key = nullptr;
    if (ht->pDestructor) {
        ht->pDestructor(&old);
    }
    if (key) {
        zend_string_release(key);
    }
}

int zend_hash_del(HashTable *ht, zend_string *key)
{
    zend_string_hash_val(key);
    return delete_found(ht, find_str(ht, ZSTR_VAL(key), ZSTR_LEN(key), ZSTR_H(key)));
}

ZEND_API int zend_hash_index_del(HashTable *ht, zend_ulong h)
{
    return delete_found(ht, find_index(ht, h));
}

zval *zend_hash_find(const HashTable *ht, zend_string *key)
{
    zend_string_hash_val(key);
    Bucket *p = find_str(ht, ZSTR_VAL(key), ZSTR_LEN(key), ZSTR_H(key));
    return p ? &p->val : nullptr;
}

ZEND_API zval *zend_hash_str_find(const HashTable *ht, const char *str, size_t len)
{
    Bucket *p = find_str(ht, str, len, zend_hash_func(str, len));
    return p ? &p->val : nullptr;
}

ZEND_API zval *zend_hash_index_find(const HashTable *ht, zend_ulong h)
{
    Bucket *p = find_index(ht, h);
    return p ? &p->val : nullptr;
}

zend_bool zend_hash_exists(const HashTable *ht, zend_string *key)
{
    return zend_hash_find(ht, key) != nullptr;
}

HashPosition zend_hash_get_current_pos(const HashTable *ht)
{
    return next_valid(ht, ht->nInternalPointer == HT_INVALID_IDX ? ht->nNumUsed : ht->nInternalPointer);
}

ZEND_API void zend_hash_internal_pointer_reset_ex(HashTable *ht, HashPosition *pos)
{
    *pos = next_valid(ht, 0);
}

ZEND_API int zend_hash_move_forward_ex(HashTable *ht, HashPosition *pos)
{
    uint32_t idx = *pos == HT_INVALID_IDX ? HT_INVALID_IDX : next_valid(ht, *pos);
    if (idx == HT_INVALID_IDX) {
        return FAILURE;
    }
    *pos = next_valid(ht, idx + 1);
    return SUCCESS;
}

ZEND_API void zend_hash_get_current_key_zval_ex(const HashTable *ht, zval *key, HashPosition *pos)
{
    uint32_t idx = *pos == HT_INVALID_IDX ? HT_INVALID_IDX : next_valid(ht, *pos);
    if (idx == HT_INVALID_IDX) {
        ZVAL_NULL(key);
        return;
    }
    const Bucket *p = ht->arData + idx;
    if (p->key) {
        ZVAL_STR_COPY(key, p->key);
    } else {
        ZVAL_LONG(key, static_cast<zend_long>(p->h));
    }
}

ZEND_API zval *zend_hash_get_current_data_ex(HashTable *ht, HashPosition *pos)
{
    uint32_t idx = *pos == HT_INVALID_IDX ? HT_INVALID_IDX : next_valid(ht, *pos);
    return idx == HT_INVALID_IDX ? nullptr : &ht->arData[idx].val;
}

ZEND_API uint32_t zend_hash_iterator_add(HashTable *ht, HashPosition pos)
{
    if (ht->u.v.nIteratorsCount < 255) {
        ht->u.v.nIteratorsCount++;
    }
    for (uint32_t i = 0; i < hash_iterators.size(); i++) {
        if (!hash_iterators[i].ht) {
            hash_iterators[i] = {ht, pos};
            return i;
        }
    }
    hash_iterators.push_back({ht, pos});
    return static_cast<uint32_t>(hash_iterators.size() - 1);
}

ZEND_API HashPosition zend_hash_iterator_pos(uint32_t idx, HashTable *ht)
{
    hash_iterator &it = hash_iterators[idx];
    if (it.ht != ht) {
        // The walked array was replaced (separated): follow the new one from its pointer.
        if (it.ht && it.ht->u.v.nIteratorsCount > 0 && it.ht->u.v.nIteratorsCount < 255) {
            it.ht->u.v.nIteratorsCount--;
        }
        if (ht->u.v.nIteratorsCount < 255) {
            ht->u.v.nIteratorsCount++;
        }
        it.ht = ht;
        it.pos = zend_hash_get_current_pos(ht);
    }
    return it.pos;
}

ZEND_API void zend_hash_iterator_set_pos(uint32_t idx, HashPosition pos)
{
    hash_iterators[idx].pos = pos;
}

ZEND_API void zend_hash_iterator_del(uint32_t idx)
{
    hash_iterator &it = hash_iterators[idx];
    if (it.ht && it.ht->u.v.nIteratorsCount > 0 && it.ht->u.v.nIteratorsCount < 255) {
        it.ht->u.v.nIteratorsCount--;
    }
    it.ht = nullptr;
}

void zend_hash_iterators_reset(void)
{
    hash_iterators.clear();
}

static void bucket_swap(void *a, void *b)
{
    Bucket tmp = *static_cast<Bucket *>(a);
    *static_cast<Bucket *>(a) = *static_cast<Bucket *>(b);
    *static_cast<Bucket *>(b) = tmp;
}

ZEND_API int zend_hash_sort_ex(HashTable *ht, sort_func_t sort_func, compare_func_t compar,
                               zend_bool renumber)
{
    if (ht->nNumOfElements <= 1 && !renumber) {
        return SUCCESS;
    }
    if (ht->u.flags & HASH_FLAG_INITIALIZED) {
        uint32_t j = 0;
        for (uint32_t i = 0; i < ht->nNumUsed; i++) {
            if (Z_TYPE(ht->arData[i].val) != IS_UNDEF) {
                if (i != j) {
                    ht->arData[j] = ht->arData[i];
                }
                j++;
            }
        }
        ht->nNumUsed = j;
        sort_func(ht->arData, ht->nNumUsed, sizeof(Bucket), compar, bucket_swap);
        if (renumber) {
            for (uint32_t i = 0; i < ht->nNumUsed; i++) {
                Bucket *p = ht->arData + i;
                if (p->key) {
                    zend_string_release(p->key);
                    p->key = nullptr;
                }
                p->h = i;
            }
            ht->nNextFreeElement = ht->nNumUsed;
        }
        recheck_packed(ht);
        reindex(ht);
    }
    ht->nInternalPointer = ht->nNumUsed ? 0 : HT_INVALID_IDX;
    return SUCCESS;
}

int zend_hash_compare(HashTable *ht1, HashTable *ht2, compare_func_t compar, zend_bool ordered)
{
    if (ht1 == ht2) {
        return 0;
    }
    if (ht1->nNumOfElements != ht2->nNumOfElements) {
        return ht1->nNumOfElements > ht2->nNumOfElements ? 1 : -1;
    }
    uint32_t j = 0;
    for (uint32_t i = 0; i < ht1->nNumUsed; i++) {
        Bucket *p1 = ht1->arData + i;
        zval *v1 = &p1->val;
        if (Z_TYPE_P(v1) == IS_INDIRECT) {
            v1 = Z_INDIRECT_P(v1);
        }
        if (Z_TYPE_P(v1) == IS_UNDEF) {
            continue;
        }
        zval *v2;
        if (ordered) {
            while (j < ht2->nNumUsed && Z_TYPE(ht2->arData[j].val) == IS_UNDEF) {
                j++;
            }
            if (j >= ht2->nNumUsed) {
                return 1;
            }
            Bucket *p2 = ht2->arData + j++;
            if (!p1->key != !p2->key || (p1->key ? !zend_string_equals(p1->key, p2->key) : p1->h != p2->h)) {
                return 1;
            }
            v2 = &p2->val;
        } else {
            v2 = p1->key ? zend_hash_find(ht2, p1->key) : zend_hash_index_find(ht2, p1->h);
            if (!v2) {
                return 1;
            }
        }
        if (Z_TYPE_P(v2) == IS_INDIRECT) {
            v2 = Z_INDIRECT_P(v2);
        }
        if (Z_TYPE_P(v2) == IS_UNDEF) {
            return 1;
        }
        int result = compar(v1, v2);
        if (result) {
            return result;
        }
    }
    return 0;
}

ZEND_API zend_bool _zend_handle_numeric_str_ex(const char *key, size_t length, zend_ulong *idx)
{
    const char *p = key;
    const char *end = key + length;
    if (length == 0 || length > MAX_LENGTH_OF_LONG) {
        return 0;
    }
    bool negative = *p == '-';
    if (negative) {
        p++;
    }
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && end - p > 1) || (negative && *p == '0')) {
        return 0;
    }
    zend_ulong value = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        zend_ulong digit = static_cast<zend_ulong>(*p - '0');
        if (value > (ZEND_ULONG_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        if (value > static_cast<zend_ulong>(ZEND_LONG_MAX) + 1) {
            return 0;
        }
        *idx = static_cast<zend_ulong>(0) - value;
    } else {
        if (value > static_cast<zend_ulong>(ZEND_LONG_MAX)) {
            return 0;
        }
        *idx = value;
    }
    return 1;
}

ZEND_API zval *zend_symtable_update(HashTable *ht, zend_string *key, zval *pData)
{
    zend_ulong idx;
    if (ZEND_HANDLE_NUMERIC_STR(ZSTR_VAL(key), ZSTR_LEN(key), idx)) {
        return zend_hash_index_update(ht, idx, pData);
    }
    return zend_hash_update(ht, key, pData);
}

zval *zend_symtable_str_update(HashTable *ht, const char *str, size_t len, zval *pData)
{
    zend_ulong idx;
    if (ZEND_HANDLE_NUMERIC_STR(str, len, idx)) {
        return zend_hash_index_update(ht, idx, pData);
    }
    return zend_hash_str_update(ht, str, len, pData);
}

ZEND_API zval *zend_symtable_find(const HashTable *ht, zend_string *key)
{
    zend_ulong idx;
    if (ZEND_HANDLE_NUMERIC_STR(ZSTR_VAL(key), ZSTR_LEN(key), idx)) {
        return zend_hash_index_find(ht, idx);
    }
    return zend_hash_find(ht, key);
}

ZEND_API int zend_symtable_del(HashTable *ht, zend_string *key)
{
    zend_ulong idx;
    if (ZEND_HANDLE_NUMERIC_STR(ZSTR_VAL(key), ZSTR_LEN(key), idx)) {
        return zend_hash_index_del(ht, idx);
    }
    return zend_hash_del(ht, key);
}

static void *ptr_of(zval *zv)
{
    return zv ? Z_PTR_P(zv) : nullptr;
}

ZEND_API void *zend_hash_str_update_ptr(HashTable *ht, const char *str, size_t len, void *pData)
{
    zval tmp{};
    ZVAL_PTR(&tmp, pData);
    return ptr_of(zend_hash_str_update(ht, str, len, &tmp));
}

void *zend_hash_add_ptr(HashTable *ht, zend_string *key, void *pData)
{
    zval tmp{};
    ZVAL_PTR(&tmp, pData);
    return ptr_of(zend_hash_add(ht, key, &tmp));
}

void *zend_hash_update_ptr(HashTable *ht, zend_string *key, void *pData)
{
    zval tmp{};
    ZVAL_PTR(&tmp, pData);
    return ptr_of(zend_hash_update(ht, key, &tmp));
}

// A missing key and a stored null pointer both give null; zend_hash_exists tells them apart.
void *zend_hash_find_ptr(const HashTable *ht, zend_string *key)
{
    return ptr_of(zend_hash_find(ht, key));
}
ZEND_API void *zend_hash_str_find_ptr(const HashTable *ht, const char *str, size_t len)
{
    return ptr_of(zend_hash_str_find(ht, str, len));
}

} // extern "C"
