# jaredit_fuzz runs the signing pass over JARs as the signer does.
target_link_libraries(jaredit_fuzz PRIVATE zipcore)
