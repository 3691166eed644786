/*
 * Runs the caller's body and rethrows the Thrift library's errors as the layer's own exceptions,
 * keeping the library's numeric error type under "type" in userInfo.
 */
#pragma once
// Template part of lkt_protocol.h.

#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

namespace larkspur {

template <typename Body>
void withLayerExceptions(Body&& body) {
  try {
    body();
  } catch (const apache::thrift::transport::TTransportException& error) {
    throw LKTTransportException(error.what(), platform::Value{{"type", static_cast<int>(error.getType())}});
  } catch (const apache::thrift::protocol::TProtocolException& error) {
    throw LKTProtocolException(error.what(), platform::Value{{"type", static_cast<int>(error.getType())}});
  } catch (const apache::thrift::TException& error) {
    throw LKTProtocolException(error.what());
  }
}

}  // namespace larkspur
