/*
 * Marks an overload as a no-resource failure carrying a special object, by whose dynamic type
 * isOverload() recognizes it again.
 */
#include <quorvel/OverloadConnectionFailureType>

namespace Quorvel {

ConnectionFailureType overloadFailure() {
  return ConnectionFailureType(NO_RESOURCE_CONN_FAILURE, new OverloadConnectionFailureType);
}

bool isOverload(const ConnectionFailureType& failure) {
  return dynamic_cast<const OverloadConnectionFailureType*>(failure.getImpl()) != nullptr;
}

}  // namespace Quorvel
