// PthreadMutex: initialisation with a type, locking that records the owner, checked unlocking.
#include "pthread_mutex.h"

#include <cstring>

#include "check.h"

PthreadMutex::~PthreadMutex() {
    if (_initialised) {
        pthread_mutex_destroy(&_mutex);
        pthread_mutexattr_destroy(&_attr);
    }
}

void PthreadMutex::init(int type) {
    // Also used in a forked child to start over with a mutex some other thread held: no destroy first.
    std::memset(&_mutex, 0, sizeof _mutex);
    int rc = pthread_mutexattr_init(&_attr);
    HYBRID_CHECK(rc == 0);
    rc = pthread_mutexattr_settype(&_attr, type);
    HYBRID_CHECK(rc == 0);
    rc = pthread_mutex_init(&_mutex, &_attr);
    HYBRID_CHECK(rc == 0);
    _initialised = true;
}

int PthreadMutex::Lock() {
    int rc = pthread_mutex_lock(&_mutex);
    HYBRID_CHECK(rc == 0);
    _owner = pthread_self();
    return 0;
}

int PthreadMutex::Unlock(bool assert_rc0) {
    int rc = pthread_mutex_unlock(&_mutex);
    HYBRID_CHECK(!assert_rc0 || rc == 0);
    return rc;
}
