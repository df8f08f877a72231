import { useEffect, useRef } from "react";

// False once the component has left the screen: answers arriving later are dropped.
export function useAlive(): { readonly current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
