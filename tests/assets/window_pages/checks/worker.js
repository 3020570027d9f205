self.postMessage({ origin: self.location.origin, href: self.location.href });
