// The exported entries of BTRCALLS. No exception leaves them: a failure to
// allocate inside an operation is reported as an I/O error status.
#include <new>

#include "kor/btrcalls.h"
#include "recmgr/engine.h"

KOR_API int16_t BTRCALL(uint16_t operation, void* posblk, void* databuf, uint16_t* datalen, void* keybuf,
                        uint16_t keylen, uint16_t keynum) noexcept {
  try {
    return kor::recmgr::Engine::Process().Dispatch(operation, posblk, databuf, datalen, keybuf, keylen, keynum);
  } catch (...) {
    return BTR_STATUS_IO_ERROR;
  }
}

KOR_API int16_t BTRVINIT(const char*) noexcept {
  try {
    kor::recmgr::Engine::Process();
    return BTR_STATUS_SUCCESS;
  } catch (...) {
    return BTR_STATUS_IO_ERROR;
  }
}

KOR_API int16_t BTRVSTOP(void) noexcept {
  try {
    return kor::recmgr::Engine::Process().Stop();
  } catch (...) {
    return BTR_STATUS_IO_ERROR;
  }
}
