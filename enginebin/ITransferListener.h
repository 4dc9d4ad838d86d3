#pragma once
// Where a transfer's body goes (CTransfer.h).
//
// Contract:
// - OnBody is called by libcurl's write callback, from inside the engine
//   loop's Wait, for every piece of the body of the answer that ends the
//   transfer's redirects; never after the transfer was cancelled.
// - It returns what libcurl's write callback returns: length to go on, any
//   other number to end the transfer (libcurl then reports it done with a
//   write error). It may write through CTransfer::Store and cancel other
//   transfers, but must not destroy this one: transfers are freed only once
//   they have left the loop.

#include <cstddef>

class CTransfer;

class ITransferListener {
public:
    virtual ~ITransferListener() = default;
    virtual size_t OnBody(CTransfer* transfer, const char* data, size_t length) = 0;
};
