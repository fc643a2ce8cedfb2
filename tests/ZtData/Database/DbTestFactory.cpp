#include "DbTestFactory.h"

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

ZT_DB_TEST_FORMS()
