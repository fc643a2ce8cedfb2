#include "DbTestFactory.h"

template class zt::ObjectStoreDatabase<zt::test::DbTestFactory>;
