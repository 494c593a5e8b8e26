MZ stub
